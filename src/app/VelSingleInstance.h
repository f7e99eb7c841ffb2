#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running app per user. A second launch hands its request to the first
// (which shows its main window) and exits.
class VelSingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit VelSingleInstance(const QString &name = defaultName(), QObject *parent = nullptr);
    ~VelSingleInstance() override;

    // True when another instance answered and took the activation request.
    bool notifyRunningInstance(int timeoutMs = 1000);
    // Starts listening for later launches; false when that is impossible.
    bool listen();

    // Empty when there is no folder of this user's own to put it in (then
    // every launch runs on its own).
    static QString defaultName();
    // Creates the folder 0700 and returns it when it is a real folder of this
    // user's; empty otherwise.
    static QString privateFolder(const QString &path);
    // Whether the process at the other end of a local socket runs as this user.
    static bool peerIsThisUser(qintptr descriptor);

signals:
    void activationRequested();

private:
    QString m_name;
    QLocalServer *m_server = nullptr;
};
