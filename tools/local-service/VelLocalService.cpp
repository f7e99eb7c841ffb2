#include "VelLocalService.h"

#include "VelBuildConstants.h"
#include "VelLocalAccountStore.h"
#include "VelLocalAdminRoutes.h"
#include "VelLocalModelMirror.h"
#include "VelLocalDatabase.h"
#include "VelLocalFailureSwitches.h"
#include "VelLocalHttpFront.h"
#include "VelLocalIdleExit.h"
#include "VelLocalMemoryBudget.h"
#include "VelLocalObjectStorage.h"
#include "VelLocalPassedSockets.h"
#include "VelLocalRecordStore.h"
#include "VelLocalRequestLog.h"
#include "VelLocalSemantic.h"
#include "VelLocalSharePage.h"
#include "VelLocalSpeechServer.h"
#include "VelLocalWhisperRecognizer.h"
#include "VelLocalTranslation.h"
#include "VelLocalUpdateService.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>

#include <unistd.h>

namespace {

VelLocalReply apiError(int status, const QString &message)
{
    VelLocalReply reply = VelLocalReply::envelope(status, message);
    reply.status = status;
    return reply;
}

}  // namespace

VelLocalService::VelLocalService(QObject *parent)
    : QObject(parent)
{
}

VelLocalService::~VelLocalService() = default;

bool VelLocalService::start(const VelLocalOptions &options, QString *error)
{
    if (!open(options, error))
        return false;
    return listen(options, error);
}

bool VelLocalService::open(const VelLocalOptions &options, QString *error)
{
    if (!QDir().mkpath(options.dataDir)) {
        *error = QStringLiteral("cannot create the data folder %1").arg(options.dataDir);
        return false;
    }
    m_log = std::make_unique<VelLocalRequestLog>();
    m_database = std::make_unique<VelLocalDatabase>();
    if (!m_database->open(options.dataDir, error))
        return false;
    m_accounts = std::make_unique<VelLocalAccountStore>(m_database.get());
    m_records = std::make_unique<VelLocalRecordStore>(m_database.get(), options.dataDir);
    m_sharePage = std::make_unique<VelLocalSharePage>(m_records.get());
    m_semantic = std::make_unique<VelLocalSemantic>();
    m_translation = std::make_unique<VelLocalTranslation>();
    m_update = std::make_unique<VelLocalUpdateService>(m_database.get());
    m_objects = std::make_unique<VelLocalObjectStorage>(m_database.get(), options.dataDir);
    m_speech = new VelLocalSpeechServer(m_log.get(), this);
    m_admin = std::make_unique<VelLocalAdminRoutes>(m_accounts.get(), m_log.get(), m_objects.get(), m_update.get(),
                                                    m_speech);
    m_failures = std::make_unique<VelLocalFailureSwitches>();
    m_admin->setFailureSwitches(m_failures.get());
    m_records->setFailureSwitches(m_failures.get());
    m_objects->setFailureSwitches(m_failures.get());
    m_translation->setFailureSwitches(m_failures.get());
    if (!options.modelMirrorDir.isEmpty()) {
        m_modelMirror = std::make_unique<VelLocalModelMirror>(options.modelMirrorDir);
        m_modelMirror->setFailureSwitches(m_failures.get());
    }

    QJsonObject release;
    if (options.updateVersion)
        release.insert(QStringLiteral("version"), *options.updateVersion);
    if (options.updateUrl)
        release.insert(QStringLiteral("url"), *options.updateUrl);
    if (options.updateContents)
        release.insert(QStringLiteral("contents"), *options.updateContents);
    if (options.updateMandatory)
        release.insert(QStringLiteral("is_mandatory"), *options.updateMandatory);
    m_update->setRelease(release);
    if (options.underReview)
        m_update->setUnderReview(*options.underReview);
    m_speech->whisper()->setFixedModel(options.speechModel);
    m_speech->whisper()->setThreads(options.speechThreads);
    // A model that is missing or damaged says so now, in one line, and the
    // service serves English with pocketsphinx; a good one loads meanwhile.
    m_speech->whisper()->warmUp();
    if (!options.speechScript.isEmpty()) {
        const QString scriptError = m_speech->setDefaultScript(options.speechScript);
        if (!scriptError.isEmpty()) {
            *error = QStringLiteral("the speech script is malformed: %1").arg(scriptError);
            return false;
        }
    }
    return true;
}

VelLocalReply VelLocalService::route(const VelLocalRequest &request)
{
    if (request.service == QLatin1String("api"))
        return serviceApi(request);
    if (request.service == QLatin1String("semantic"))
        return m_semantic->handle(request);
    if (request.service == QLatin1String("update"))
        return m_update->handle(request);
    if (request.service == QLatin1String("translate"))
        return m_translation->handle(request);
    if (request.service == QLatin1String("oss"))
        return m_objects->handle(request);
    return apiError(404, QStringLiteral("no service %1").arg(request.service));
}

bool VelLocalService::listen(const VelLocalOptions &options, QString *error)
{

    struct Listener {
        QString name;
        quint16 port;
        VelLocalHttpFront::ErrorReply errorReply;
        bool alsoIpv6;
    };
    // Ports chosen by the system are never the ones a manager opened.
    const auto passedFor = [this, &options](quint16 port) {
        QList<qintptr> descriptors;
        if (m_passed && !options.portsFromFree && port != 0) {
            for (const VelLocalPassedSockets::Socket &socket : m_passed->take(port))
                descriptors.append(socket.descriptor);
        }
        return descriptors;
    };
    QStringList passedNames;
    // Room for one largest body and the rest besides.
    VelLocalMemoryBudget::limitBytes() = qint64(options.maxBodyBytes) + 32 * 1024 * 1024;
    const QList<Listener> listeners{
        {QStringLiteral("api"), options.apiPort, apiError, false},
        {QStringLiteral("semantic"), options.semanticPort, VelLocalSemantic::errorReply, false},
        {QStringLiteral("update"), options.updatePort, VelLocalUpdateService::errorReply, false},
        {QStringLiteral("translate"), options.translatePort, VelLocalTranslation::errorReply, false},
        // The public object address is a *.localhost name, which resolves to ::1 as well.
        {QStringLiteral("oss"), options.ossPort, VelLocalObjectStorage::errorReply, true},
    };
    for (const Listener &listener : listeners) {
        auto *front = new VelLocalHttpFront(listener.name, [this](const VelLocalRequest &r) { return route(r); },
                                            listener.errorReply, m_log.get(), options.maxBodyBytes, this);
        front->setTimeouts(options.headTimeoutMs, options.idleTimeoutMs);
        const QList<qintptr> passed = passedFor(listener.port);
        const quint16 port = !passed.isEmpty()
            ? front->listenPassed(passed, listener.alsoIpv6)
            : front->listenLoopback(options.portsFromFree ? 0 : listener.port, listener.alsoIpv6);
        if (port == 0) {
            *error = !passed.isEmpty()
                ? QStringLiteral("cannot serve the socket passed for the %1 service").arg(listener.name)
                : QStringLiteral(
                    "cannot listen on 127.0.0.1:%1 for the %2 service (is another instance running?)")
                      .arg(listener.port)
                      .arg(listener.name);
            return false;
        }
        m_fronts.append(front);
        m_ports.append({listener.name, port});
        if (!passed.isEmpty())
            passedNames.append(listener.name);
    }
    // The WebSocket server has one listening socket: the first passed for its port.
    QList<qintptr> passedSpeech = passedFor(options.speechPort);
    while (passedSpeech.size() > 1) {
        VelLocalRequestLog::line(QStringLiteral("a second socket passed for the speech port; closed"));
        ::close(int(passedSpeech.takeLast()));
    }
    const quint16 speechPort = !passedSpeech.isEmpty()
        ? m_speech->listenPassed(passedSpeech.first())
        : m_speech->listen(options.portsFromFree ? 0 : options.speechPort);
    if (speechPort == 0) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1 for the speech WebSocket").arg(options.speechPort);
        return false;
    }
    m_ports.append({QStringLiteral("speech"), speechPort});
    if (!passedSpeech.isEmpty())
        passedNames.append(QStringLiteral("speech"));
    if (m_passed)
        m_passed->closeUntaken();

    if (!writePortsFile(options.dataDir, error))
        return false;
    QStringList described;
    for (const auto &[name, port] : m_ports)
        described.append(QStringLiteral("%1 127.0.0.1:%2").arg(name).arg(port));
    VelLocalRequestLog::line(QStringLiteral("data in %1").arg(QDir(options.dataDir).absolutePath()));
    VelLocalRequestLog::line(QStringLiteral("listening: %1").arg(described.join(QStringLiteral(", "))));
    if (!passedNames.isEmpty())
        VelLocalRequestLog::line(QStringLiteral("sockets from the service manager: %1")
                                     .arg(passedNames.join(QStringLiteral(", "))));
    return true;
}

void VelLocalService::exitWhenIdle(int seconds)
{
    new VelLocalIdleExit(
        seconds,
        [this] {
            return VelLocalIdleExit::Activity {
                VelLocalHttpFront::openConnections() > 0 || (m_speech && m_speech->activeSessions() > 0),
                VelLocalHttpFront::takenConnections()};
        },
        this);
}

bool VelLocalService::writePortsFile(const QString &dataDir, QString *error) const
{
    QJsonObject ports;
    for (const auto &[name, port] : m_ports)
        ports.insert(name, port);
    QSaveFile file(QDir(dataDir).filePath(QStringLiteral("ports.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(ports).toJson()) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1").arg(file.fileName());
        return false;
    }
    return true;
}

VelLocalReply VelLocalService::serviceApi(const VelLocalRequest &request)
{
    if (request.path.startsWith(QLatin1String("/api/"))) {
        if (std::optional<VelLocalReply> reply = m_accounts->handle(request))
            return *reply;
        if (std::optional<VelLocalReply> reply = m_records->handle(request))
            return *reply;
        return apiError(404, QStringLiteral("没有这个接口：%1").arg(request.path));
    }
    if (VelLocalSharePage::handles(request.path))
        return m_sharePage->handle(request);
    if (request.path == QUrl(QString::fromLatin1(VelBuild::kReviewFeedUrl)).path())
        return m_update->reviewFeed();
    if (VelLocalAdminRoutes::handles(request.path))
        return m_admin->handle(request);
    if (m_modelMirror && VelLocalModelMirror::handles(request.path))
        return m_modelMirror->handle(request);
    return VelLocalSharePage::notFoundPage(QStringLiteral("没有这个页面。"));
}
