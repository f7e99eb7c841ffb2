// Stands in for NetworkManager on the (private) system bus it is given and
// says there is no network, as a laptop on a train would: tests see what the
// app still does then.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>

#include <cstdio>

class NetworkManagerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(uint Connectivity READ connectivity)
    Q_PROPERTY(QString PrimaryConnectionType READ primaryConnectionType)
    Q_PROPERTY(uint Metered READ metered)
public:
    explicit NetworkManagerAdaptor(QObject *parent)
        : QDBusAbstractAdaptor(parent)
    {
    }
    uint state() const { return 20; } // NM_STATE_DISCONNECTED
    uint connectivity() const { return 1; } // NM_CONNECTIVITY_NONE
    QString primaryConnectionType() const { return QString(); }
    uint metered() const { return 0; } // NM_METERED_UNKNOWN
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    QObject manager;
    new NetworkManagerAdaptor(&manager);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &manager)
        || !bus.registerService(QStringLiteral("org.freedesktop.NetworkManager"))) {
        std::fprintf(stderr, "fake NetworkManager: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_network_manager.moc"
