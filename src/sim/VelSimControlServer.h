#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class VelSimulatedReceiver;

// The simulated receiver's control socket. One command per line, one answer
// line each ("ok …" or "error: …"), in order:
//   plug | unplug | key <code> | status [power=N] [battery=N] | audio <wav> | info
// A line longer than kMaxLineBytes is refused whole. `audio` takes regular
// files up to kMaxAudioFileBytes, read and encoded off the main thread.
class VelSimControlServer : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLineBytes = 4096;
    static constexpr qint64 kMaxAudioFileBytes = 256LL * 1024 * 1024;

    // Why `path` cannot be streamed, or empty.
    static QString checkAudioFile(const QString &path);

    VelSimControlServer(VelSimulatedReceiver &receiver, QObject *parent = nullptr);
    ~VelSimControlServer() override;

    bool listen(const QString &name);
    QString serverName() const;

    // The answer to one command line.
    QString execute(const QString &line);

    static QString defaultName();

private:
    class Client;
    QString info() const;
    // "hold CODE FILE": the key code and the path, or the error to answer.
    static QString parseHold(const QString &line, int *code, QString *path);
    // Presses the key, streams the frames and releases the key once they
    // have all gone out (or at once when they cannot be streamed).
    QString holdKeyOverFrames(int code, const QList<QByteArray> &frames, const QString &readError);

    VelSimulatedReceiver &m_receiver;
    QLocalServer *m_server = nullptr;
};
