/*
 * Runs a local-socket command server that drives the simulated receiver. Each accepted connection
 * gets a Client that cuts incoming bytes into lines of at most kMaxLineBytes, queues them and
 * answers them strictly in order. Most lines go to execute(), which parses the words and calls the
 * receiver or reports info and UI state. Audio and hold lines from a client are checked first,
 * then read and encoded on the thread pool and streamed back on the main thread; m_busy holds
 * later lines until that answer is written. holdKeyOverFrames presses a key, starts the stream and
 * uses a timer to send the release code once the stream has ended.
 */
#include "VelSimControlServer.h"

#include "settings/VelUserInfoData.h"
#include "device/VelHidapiManager.h"
#include "sim/VelSbcEncoder.h"
#include "sim/VelSimulatedReceiver.h"
#include "util/VelLog.h"
#include "util/VelUiState.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <optional>

#include <unistd.h>

namespace {

// Appended to the answer for an empty or unknown command.
const QString kUsage = QStringLiteral("commands: plug, unplug, key <code>, status [power=N] [battery=N], audio <file.wav>, hold <code> <file.wav>, info, state");

// A byte value written in decimal or with 0x in front.
bool parseByte(const QString &text, int *value)
{
    bool ok = false;
    // "0x1F" and "0X1f" give 31 and "200" gives 200, while "256", "-1" and "abc" fail; on failure
    // *value is left untouched.
    const int parsed = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16)
                                                                                 : text.toInt(&ok, 10);
    if (!ok || parsed < 0 || parsed > 255)
        return false;
    *value = parsed;
    return true;
}

} // namespace

// The receiver is held by reference, so it must outlive the server; the QLocalServer itself is
// only created in listen().
VelSimControlServer::VelSimControlServer(VelSimulatedReceiver &receiver, QObject *parent)
    : QObject(parent)
    , m_receiver(receiver)
{
}

VelSimControlServer::~VelSimControlServer() = default;

QString VelSimControlServer::defaultName()
{
    // The process's user id is appended, so each user gets a different socket name; uid 1000 gives
    // a name ending in "-1000".
    return QStringLiteral("travik-vazade-sim-%1").arg(::getuid());
}

QString VelSimControlServer::serverName() const
{
    // Empty until listen() has created the server.
    return m_server ? m_server->serverName() : QString();
}

// One connected client: its lines are answered one at a time, in order. An
// audio file is read and encoded on the thread pool, so a slow or huge file
// never stalls the app; lines that come meanwhile wait for its answer.
class VelSimControlServer::Client : public QObject
{
public:
    // Parented to the socket: when the socket is deleted after it disconnects, the Client goes
    // with it, which the QPointer in streamAudio detects.
    Client(VelSimControlServer *server, QLocalSocket *socket)
        : QObject(socket)
        , m_server(server)
        , m_socket(socket)
    {
        // deleteLater because the signal comes from the socket itself.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, &Client::onReadyRead);
        // A client that sends commands but never reads the answers: once
        // they pile up, nothing more is read from it (the client then blocks
        // on its own writes) until it has taken some.
        socket->setReadBufferSize(kReadBufferBytes);
        // Re-runs the read loop once unsent output falls back to 1 MiB or less, so lines left in
        // the socket's buffer while output was backed up get picked up again.
        connect(socket, &QLocalSocket::bytesWritten, this, [this] {
            if (!tooMuchUnsent())
                onReadyRead();
        });
    }

private:
    // Above this many unsent answer bytes, neither reading nor answering goes on.
    static constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
    // Once this much is buffered unread, the socket takes no more from the peer.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;

    bool tooMuchUnsent() const { return m_socket->bytesToWrite() > kMaxUnsentBytes; }

    // Three states per pass: dropping the rest of an over-long line, completing a partial line
    // kept in m_carry, or reading a fresh block. The loop also stops once more than kMaxLineBytes
    // (4096) lines wait in m_pending, so a client cannot queue lines without bound while one
    // command is busy.
    void onReadyRead()
    {
        for (;;) {
            if (tooMuchUnsent() || m_pending.size() > kMaxLineBytes)
                break;
            if (m_discarding) {
                // The rest of an over-long line goes, up to and including its end.
                const QByteArray chunk = m_socket->read(64 * 1024);
                if (chunk.isEmpty())
                    break;
                const qsizetype newline = chunk.indexOf('\n');
                if (newline < 0)
                    continue;
                m_discarding = false;
                // nullopt keeps the refusal in its place among the answers.
                m_pending.append(std::nullopt);
                // What followed the line's end is a new line: put it back in front.
                m_carry = chunk.mid(newline + 1);
                continue;
            }
            if (!m_carry.isEmpty()) {
                const qsizetype newline = m_carry.indexOf('\n');
                if (newline >= 0) {
                    // Trimming also removes a trailing '\r'; a blank line is still queued and
                    // answered as an empty command.
                    m_pending.append(QString::fromUtf8(m_carry.left(newline)).trimmed());
                    m_carry.remove(0, newline + 1);
                    continue;
                }
                // Reads no more than is needed to reach kMaxLineBytes + 1 bytes in total.
                m_carry += m_socket->read(kMaxLineBytes + 1 - m_carry.size());
                if (m_carry.contains('\n'))
                    continue;
                // 4096 bytes plus '\n' fit in the 4097 bytes read and are accepted; 4097 bytes
                // without a newline are refused.
                if (m_carry.size() > kMaxLineBytes) {
                    // Longer than any command: refused whole, never run in pieces.
                    m_carry.clear();
                    m_discarding = true;
                    continue;
                }
                // A partial line under the limit stays in m_carry until more data arrives.
                break;
            }
            // Empty means the socket has nothing left to read.
            m_carry = m_socket->read(kMaxLineBytes + 1);
            if (m_carry.isEmpty())
                break;
        }
        answerPending();
    }

    void answerPending()
    {
        // Stops while a background audio job is outstanding or output is backed up; the job's
        // callback and the bytesWritten hook both call back in.
        while (!m_busy && !m_pending.isEmpty() && !tooMuchUnsent()) {
            const std::optional<QString> line = m_pending.takeFirst();
            if (!line) {
                m_socket->write("error: line too long\n");
                continue;
            }
            const QString command = line->section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toLower();
            // Only "audio" with a path takes the background route; a bare "audio" is answered by
            // execute with its missing-file error.
            if (command == QLatin1String("audio") && line->contains(QLatin1Char(' '))) {
                // "audio  my file.wav" gives " my file.wav" after the first blank, trimmed to "my
                // file.wav".
                streamAudio(line->section(QLatin1Char(' '), 1).trimmed());
                continue;
            }
            if (command == QLatin1String("hold")) {
                int code = 0;
                QString path;
                // parseHold already checks the file, so a bad hold line is answered at once
                // without a pool job.
                if (const QString error = VelSimControlServer::parseHold(*line, &code, &path); !error.isEmpty()) {
                    m_socket->write(error.toUtf8() + '\n');
                    continue;
                }
                streamAudio(path, code);
                continue;
            }
            // Everything else runs synchronously on the main thread.
            m_socket->write(m_server->execute(*line).toUtf8() + '\n');
        }
    }

    // Reads and encodes the file off the main thread, then streams it; with
    // a key code, under that key held down (hold).
    void streamAudio(const QString &path, int holdCode = 0)
    {
        // checkAudioFile's refusal carries no "error: " prefix, so it is added here.
        const QString refusal = VelSimControlServer::checkAudioFile(path);
        if (!refusal.isEmpty()) {
            m_socket->write("error: " + refusal.toUtf8() + '\n');
            return;
        }
        // Set before the job starts so later lines wait in m_pending and the answers keep their
        // order.
        m_busy = true;
        // The client can be destroyed while the job runs; the pool lambda only carries the
        // pointer, and it is checked back on the main thread.
        QPointer<Client> self(this);
        QThreadPool::globalInstance()->start([self, path, holdCode] {
            QString error;
            QList<QByteArray> frames;
            // A fresh encoder per job, built on the pool thread.
            const QByteArray pcm = VelSbcEncoder::readWavAs16kMono(path, &error);
            // An empty result with no reason given becomes "holds no audio".
            if (!pcm.isEmpty())
                frames = VelSbcEncoder().encode(pcm);
            else if (error.isEmpty())
                error = QStringLiteral("%1 holds no audio").arg(path);
            // The result is queued to the application object's thread, where the receiver and the
            // socket are used.
            QMetaObject::invokeMethod(qApp, [self, error, frames, holdCode] {
                if (!self)
                    return;  // the client left
                QString answer;
                // A copy, because streamAudioFrames writes its reason into it and the captured
                // error is const.
                QString streamError = error;
                if (holdCode)
                    answer = self->m_server->holdKeyOverFrames(holdCode, frames, error);
                else if (streamError.isEmpty() && self->m_server->m_receiver.streamAudioFrames(frames, &streamError))
                    answer = QStringLiteral("ok frames=%1").arg(frames.size());
                else
                    answer = QStringLiteral("error: ") + streamError;
                // After answering, the queued lines that were held back are answered.
                self->m_socket->write(answer.toUtf8() + '\n');
                self->m_busy = false;
                self->answerPending();
            }, Qt::QueuedConnection);
        });
    }

    VelSimControlServer *m_server;
    QLocalSocket *m_socket;
    QList<std::optional<QString>> m_pending;  // nullopt: a line that was too long
    QByteArray m_carry;                       // the start of a line whose end has not come
    // Set when a line passed kMaxLineBytes without a newline; input is thrown away up to the next
    // newline.
    bool m_discarding = false;
    // True while a pool job for audio or hold is running for this client.
    bool m_busy = false;
};

bool VelSimControlServer::listen(const QString &name)
{
    m_server = new QLocalServer(this);
    // UserAccessOption limits the socket to the current user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        // A leftover socket file of that name makes listen fail; removeServer deletes it and one
        // more attempt is made.
        QLocalServer::removeServer(name);
        if (!m_server->listen(name)) {
            velLog(QStringLiteral("模拟接收器：无法监听控制套接字 %1：%2").arg(name, m_server->errorString()));
            return false;
        }
    }
    velLog(QStringLiteral("模拟接收器：控制套接字 %1").arg(m_server->fullServerName()));
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // Drains every pending connection, since one signal can cover several.
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            new Client(this, socket);
    });
    return true;
}

QString VelSimControlServer::checkAudioFile(const QString &path)
{
    // A device or FIFO would be read forever or block: only plain files.
    const QFileInfo info(path);
    // QFileInfo follows symbolic links, so a link to a regular file passes.
    if (!info.exists())
        return QStringLiteral("%1 does not exist").arg(path);
    if (!info.isFile())
        return QStringLiteral("%1 is not a regular file").arg(path);
    // The message shows the limit in MiB: 256 MiB >> 20 is 256.
    if (info.size() > kMaxAudioFileBytes)
        return QStringLiteral("%1 is larger than %2 MiB").arg(path).arg(kMaxAudioFileBytes >> 20);
    return {};
}

QString VelSimControlServer::parseHold(const QString &line, int *code, QString *path)
{
    // hold CODE FILE.wav: press, stream the file in real time, then release
    // with the next code (0x85 -> 0x86). The path may contain blanks.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "hold 0x85 my speech.wav" gives code 133 and path "my speech.wav". 0 is refused, and so is
    // 0xFF, whose release code code + 1 would wrap to 0 as a uint8_t.
    if (words.size() < 3 || !parseByte(words.at(1), code) || *code == 0 || *code == 0xFF)
        return QStringLiteral("error: hold needs a key code and a WAV file, e.g. hold 0x85 speech.wav");
    *path = line.trimmed().section(QLatin1Char(' '), 2, -1, QString::SectionSkipEmpty).trimmed();
    // The same guard as audio: never a device, FIFO or an endless file.
    if (const QString refusal = checkAudioFile(*path); !refusal.isEmpty())
        return QStringLiteral("error: ") + refusal;
    return {};
}

// Checks the plug state first so nothing is pressed while unplugged. When the file could not be
// read or streaming is refused, the key is still pressed and then released at once. Otherwise a
// timer polls every 8 ms, one frame's length, and sends code + 1 once streaming has stopped; if
// the receiver is unplugged meanwhile, no release is sent. The "ok" answer comes back as soon as
// the stream has started, not when it ends.
QString VelSimControlServer::holdKeyOverFrames(int code, const QList<QByteArray> &frames, const QString &readError)
{
    if (!m_receiver.isPlugged())
        return QStringLiteral("error: the receiver is unplugged");
    QString error = readError;
    m_receiver.pressKey(uint8_t(code));
    if (!error.isEmpty() || !m_receiver.streamAudioFrames(frames, &error)) {
        m_receiver.pressKey(uint8_t(code + 1));
        return QStringLiteral("error: ") + error;
    }
    // Parented to the server, so it is deleted along with it.
    auto *release = new QTimer(this);
    connect(release, &QTimer::timeout, this, [this, release, code] {
        if (m_receiver.isStreaming() && m_receiver.isPlugged())
            return;
        if (m_receiver.isPlugged())
            m_receiver.pressKey(uint8_t(code + 1));
        release->deleteLater();
    });
    release->start(8);
    return QStringLiteral("ok frames=%1").arg(frames.size());
}

QString VelSimControlServer::execute(const QString &line)
{
    // Commands are case-insensitive and words are split on single spaces with empty words dropped.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QStringLiteral("error: empty command; ") + kUsage;
    const QString command = words.first().toLower();
    const QStringList args = words.mid(1);

    if (command == QLatin1String("plug") || command == QLatin1String("unplug")) {
        if (!args.isEmpty())
            return QStringLiteral("error: %1 takes no arguments").arg(command);
        // plug and unplug return early in the receiver when nothing changes, so repeating one is
        // harmless and still answers "ok".
        command == QLatin1String("plug") ? m_receiver.plug() : m_receiver.unplug();
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("key")) {
        int code = 0;
        // Exactly one argument; 0 is refused but 255 is accepted here, unlike in hold.
        if (args.size() != 1 || !parseByte(args.first(), &code) || code == 0)
            return QStringLiteral("error: key needs one key code 1-255, e.g. key 0x85");
        // Checked after the syntax, so a malformed command gets its own error even while
        // unplugged.
        if (!m_receiver.isPlugged())
            return QStringLiteral("error: the receiver is unplugged");
        m_receiver.pressKey(uint8_t(code));
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("status")) {
        // Starts from the current values, so "status battery=50" keeps the power as it is.
        int power = m_receiver.power();
        int battery = m_receiver.battery();
        for (const QString &arg : args) {
            const QString key = arg.section(QLatin1Char('='), 0, 0).toLower();
            const QString value = arg.section(QLatin1Char('='), 1);
            int parsed = 0;
            // Each argument must be key=value with a byte value. power takes any value from 0 to
            // 255 and battery only 0 to 100; all arguments are checked before anything changes.
            if (!arg.contains(QLatin1Char('=')) || !parseByte(value, &parsed))
                return QStringLiteral("error: bad argument '%1'; use power=0|1 battery=0-100").arg(arg);
            if (key == QLatin1String("power"))
                power = parsed;
            else if (key == QLatin1String("battery") && parsed <= 100)
                battery = parsed;
            else
                return QStringLiteral("error: bad argument '%1'; use power=0|1 battery=0-100").arg(arg);
        }
        if (!m_receiver.isPlugged())
            return QStringLiteral("error: the receiver is unplugged");
        // Stores the values and queues a status report.
        m_receiver.setStatus(power, battery);
        return QStringLiteral("ok");
    }
    if (command == QLatin1String("audio")) {
        if (args.isEmpty())
            return QStringLiteral("error: audio needs a WAV file");
        // The path may contain blanks: everything after the command.
        const QString path = line.trimmed().section(QLatin1Char(' '), 1).trimmed();
        if (const QString refusal = checkAudioFile(path); !refusal.isEmpty())
            return QStringLiteral("error: ") + refusal;
        QString error;
        int frames = 0;
        if (!m_receiver.streamAudioFile(path, &error, &frames))
            return QStringLiteral("error: ") + error;
        return QStringLiteral("ok frames=%1").arg(frames);
    }
    if (command == QLatin1String("hold")) {
        int code = 0;
        QString path;
        if (const QString error = parseHold(line, &code, &path); !error.isEmpty())
            return error;
        QString error;
        const QByteArray pcm = VelSbcEncoder::readWavAs16kMono(path, &error);
        if (pcm.isEmpty() && error.isEmpty())
            error = QStringLiteral("%1 holds no audio").arg(path);
        // An empty frame list goes along with the read error, so holdKeyOverFrames presses and
        // releases the key and answers that error.
        return holdKeyOverFrames(code, pcm.isEmpty() ? QList<QByteArray>() : VelSbcEncoder().encode(pcm), error);
    }
    if (command == QLatin1String("info")) {
        if (!args.isEmpty())
            return QStringLiteral("error: info takes no arguments");
        return info();
    }
    if (command == QLatin1String("state")) {
        // What the windows show, read-only: one line of JSON.
        return QStringLiteral("ok ") + QString::fromUtf8(QJsonDocument(VelUiState::snapshot()).toJson(QJsonDocument::Compact));
    }
    // The command is echoed back lowercased.
    return QStringLiteral("error: unknown command '%1'; ").arg(command) + kUsage;
}

QString VelSimControlServer::info() const
{
    // Read from the shared singletons, not from the simulated receiver.
    VelMouseInfoItem &mouse = VelUserInfoData::sharedVelUserInfoData().mouseInfoItem();
    const VelHidapiManager &hid = VelHidapiManager::sharedVelHidapiManager();
    QStringList fields;
    // Space-separated key=value words. IDs are zero-padded to four hex digits, so a pid of 0x12
    // prints as "pid=0x0012". Empty serial numbers and firmware versions print "-" so each field
    // stays one word, and power prints 0 when the mouse reports it is off.
    fields << QStringLiteral("plugged=%1").arg(m_receiver.isPlugged() ? 1 : 0)
           << QStringLiteral("connected=%1").arg(hid.hidDeviceConnected() ? 1 : 0)
           << QStringLiteral("vid=0x%1").arg(mouse.vid(), 4, 16, QLatin1Char('0'))
           << QStringLiteral("pid=0x%1").arg(mouse.pid(), 4, 16, QLatin1Char('0'))
           << QStringLiteral("kind=%1").arg(mouse.devieType())
           << QStringLiteral("sn=%1").arg(mouse.sn().isEmpty() ? QStringLiteral("-") : mouse.sn())
           << QStringLiteral("power=%1").arg(mouse.mousePowerOFF() ? 0 : 1)
           << QStringLiteral("battery=%1").arg(mouse.power())
           << QStringLiteral("dpi=%1").arg(mouse.dpi())
           << QStringLiteral("sensor=%1").arg(mouse.type())
           << QStringLiteral("led=%1").arg(mouse.led() ? 1 : 0)
           << QStringLiteral("firmware=%1").arg(mouse.softwareVersion().isEmpty() ? QStringLiteral("-") : mouse.softwareVersion())
           << QStringLiteral("lastKey=0x%1").arg(hid.pressType(), 2, 16, QLatin1Char('0'))
           << QStringLiteral("audioSent=%1").arg(m_receiver.audioFramesSent())
           << QStringLiteral("audioReceived=%1").arg(hid.audioFramesReceived())
           << QStringLiteral("audioDecoded=%1").arg(hid.audioFramesDecoded())
           << QStringLiteral("dropped=%1").arg(m_receiver.reportsDropped());
    return QStringLiteral("ok ") + fields.join(QLatin1Char(' '));
}
