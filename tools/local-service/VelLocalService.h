#pragma once

#include "VelLocalOptions.h"

#include <QObject>
#include <memory>

class VelLocalAccountStore;
class VelLocalAdminRoutes;
class VelLocalFailureSwitches;
class VelLocalDatabase;
class VelLocalHttpFront;
class VelLocalModelMirror;
class VelLocalObjectStorage;
class VelLocalPassedSockets;
class VelLocalRecordStore;
class VelLocalRequestLog;
class VelLocalSemantic;
class VelLocalSharePage;
class VelLocalSpeechServer;
class VelLocalTranslation;
class VelLocalUpdateService;
struct VelLocalReply;
struct VelLocalRequest;

// The whole local service: opens the data folder, builds the parts and puts
// each on its port.
class VelLocalService : public QObject
{
    Q_OBJECT
public:
    explicit VelLocalService(QObject *parent = nullptr);
    ~VelLocalService() override;

    // open() and listen() in one.
    bool start(const VelLocalOptions &options, QString *error);
    // Opens the data folder and builds the services, without listening.
    bool open(const VelLocalOptions &options, QString *error);
    bool listen(const VelLocalOptions &options, QString *error);
    // Sockets the service manager passed, taken by listen() for the services on
    // their ports (the others listen by themselves); what none takes is closed.
    void setPassedSockets(VelLocalPassedSockets *passed) { m_passed = passed; }
    // Ends the event loop (status 0) after `seconds` with no connection and no speech session.
    void exitWhenIdle(int seconds);

    // The reply of the service the request names (request.service).
    VelLocalReply route(const VelLocalRequest &request);

private:
    VelLocalReply serviceApi(const VelLocalRequest &request);
    bool writePortsFile(const QString &dataDir, QString *error) const;

    std::unique_ptr<VelLocalRequestLog> m_log;
    std::unique_ptr<VelLocalDatabase> m_database;
    std::unique_ptr<VelLocalAccountStore> m_accounts;
    std::unique_ptr<VelLocalRecordStore> m_records;
    std::unique_ptr<VelLocalSharePage> m_sharePage;
    std::unique_ptr<VelLocalSemantic> m_semantic;
    std::unique_ptr<VelLocalTranslation> m_translation;
    std::unique_ptr<VelLocalUpdateService> m_update;
    std::unique_ptr<VelLocalObjectStorage> m_objects;
    std::unique_ptr<VelLocalAdminRoutes> m_admin;
    std::unique_ptr<VelLocalFailureSwitches> m_failures;
    std::unique_ptr<VelLocalModelMirror> m_modelMirror;
    VelLocalSpeechServer *m_speech = nullptr;
    QList<VelLocalHttpFront *> m_fronts;
    QList<std::pair<QString, quint16>> m_ports;
    VelLocalPassedSockets *m_passed = nullptr;
};
