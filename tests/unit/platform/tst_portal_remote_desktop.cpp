// The remote-desktop portal client against a stand-in portal on a private
// session bus (the test runs under dbus-run-session): one session for the
// app's life whatever the number of pastes, the user's refusal kept for the
// run, consent kept across runs where the portal has version 2 (persist mode
// and a restore token in the settings: Debian 12's portal cannot show this
// path), a session the desktop closes asked for again, and pastes made while
// the consent dialog is open each typed once, in order.
#include "platform/VelUserDefaults.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/PortalTextOutput.h"

#include <QClipboard>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSession = QStringLiteral("/org/freedesktop/portal/desktop/session/test/s1");
} // namespace

// What the portal does with a keyboard-only remote-desktop session, with the
// user's answer to the Start dialog set by the test. Like the real one, it
// takes a key call while it still works on the last, so calls sent together
// may reach the desktop in any order: it counts the keys that came before
// the last was answered.
class StandInPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    explicit StandInPortal(QDBusConnection bus)
        : m_bus(bus)
    {
    }
    uint version = 1;
    uint startAnswer = 0; // 0 allowed, 1 refused
    QString returnedToken;
    int sessionsCreated = 0;
    QVariantMap selectOptions;
    QList<QPair<int, uint>> keys;
    int keysOverlapping = 0;
    // How long the user takes to answer the consent dialog.
    int startDelayMs = 10;
    // Where set, the focused window: what the clipboard held at each Ctrl+V
    // it read.
    bool pasteReadsClipboard = false;
    QStringList pasted;

    void closeSession()
    {
        m_bus.send(QDBusMessage::createSignal(
                       kSession, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"))
            << QVariantMap());
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        ++sessionsCreated;
        return answer(options, 0, {{QStringLiteral("session_handle"), kSession}});
    }
    QDBusObjectPath SelectDevices(const QDBusObjectPath &, const QVariantMap &options)
    {
        selectOptions = options;
        return answer(options, 0, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath &, const QString &, const QVariantMap &options)
    {
        QVariantMap results {{QStringLiteral("devices"), uint(1)}};
        if (!returnedToken.isEmpty())
            results.insert(QStringLiteral("restore_token"), returnedToken);
        return answer(options, startAnswer, startAnswer == 0 ? results : QVariantMap(), startDelayMs);
    }
    void NotifyKeyboardKeycode(const QDBusObjectPath &, const QVariantMap &, int keycode, uint state)
    {
        keys << qMakePair(keycode, state);
        if (pasteReadsClipboard && keycode == 47 && state == 1)
            pasted << QGuiApplication::clipboard()->text();
        if (m_keysUnanswered++ > 0)
            ++keysOverlapping;
        setDelayedReply(true);
        QTimer::singleShot(5, this, [this, reply = message().createReply()] {
            --m_keysUnanswered;
            m_bus.send(reply);
        });
    }

private:
    // The answer comes on the request object, after the call returned; the
    // client is this process's own session bus connection.
    QDBusObjectPath answer(
        const QVariantMap &options, uint code, const QVariantMap &results, int delayMs = 10)
    {
        const QString sender
            = QDBusConnection::sessionBus().baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path
            = QStringLiteral("%1/request/%2/%3")
                  .arg(kPath, sender, options.value(QStringLiteral("handle_token")).toString());
        QTimer::singleShot(delayMs, this, [this, path, code, results] {
            m_bus.send(QDBusMessage::createSignal(
                           path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"))
                << code << results);
        });
        return QDBusObjectPath(path);
    }
    QDBusConnection m_bus;
    int m_keysUnanswered = 0;
};

// The portal's version property.
class StandInPortalAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)
public:
    explicit StandInPortalAdaptor(StandInPortal *portal)
        : QDBusAbstractAdaptor(portal)
        , m_portal(portal)
    {
        setAutoRelaySignals(false);
    }
    uint version() const { return m_portal->version; }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap &options) { return m_portal->CreateSession(options); }
    QDBusObjectPath SelectDevices(const QDBusObjectPath &session, const QVariantMap &options)
    {
        return m_portal->SelectDevices(session, options);
    }
    QDBusObjectPath Start(const QDBusObjectPath &session, const QString &parent, const QVariantMap &options)
    {
        return m_portal->Start(session, parent, options);
    }
    void NotifyKeyboardKeycode(
        const QDBusObjectPath &session, const QVariantMap &options, int keycode, uint state)
    {
        m_portal->NotifyKeyboardKeycode(session, options, keycode, state);
    }

private:
    StandInPortal *m_portal;
};

// The stand-in with its interface, under the portal's name from publish()
// until it goes.
struct PublishedPortal {
    QDBusConnection bus;
    StandInPortal portal;
    explicit PublishedPortal(QDBusConnection connection)
        : bus(connection)
        , portal(connection)
    {
        new StandInPortalAdaptor(&portal);
    }
    ~PublishedPortal()
    {
        bus.unregisterService(kService);
        bus.unregisterObject(kPath);
    }
    bool publish() { return bus.registerObject(kPath, &portal) && bus.registerService(kService); }
};

class tst_portal_remote_desktop : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_connections = 0;

    // The portal on a connection of its own, so that the client's calls
    // have another sender, as from another process.
    QDBusConnection portalBus()
    {
        return QDBusConnection::connectToBus(
            QDBusConnection::SessionBus, QStringLiteral("portal-%1").arg(++m_connections));
    }
    static VelUserDefaults &defaults() { return VelUserDefaults::standardUserDefaults(); }
    static std::vector<int> ctrl() { return {PortalRemoteDesktop::kLeftCtrl}; }
    // The events of one Ctrl+V.
    static QList<QPair<int, uint>> ctrlV() { return {{29, 1}, {47, 1}, {47, 0}, {29, 0}}; }

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QStandardPaths::setTestModeEnabled(true);
        defaults().reloadForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
    }

    // Pastes before and after the user's answer share the one session: the
    // dialog is shown once, the lost first key is a Shift, every Ctrl+V
    // arrives whole and in order, each key sent once the last was answered.
    void oneSessionForTheRun()
    {
        PublishedPortal published(portalBus());
        StandInPortal &portal = published.portal;
        QVERIFY(published.publish());
        {
            PortalRemoteDesktop keys(QDBusConnection::sessionBus());
            QList<bool> typed;
            keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) { typed << ok; });
            keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) { typed << ok; });
            QCOMPARE(keys.state(), PortalRemoteDesktop::State::Starting);
            QTRY_COMPARE(typed, (QList<bool> {true, true}));
            keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) { typed << ok; });
            QTRY_COMPARE(typed.size(), 3);
            QVERIFY(typed.last());
            QCOMPARE(portal.sessionsCreated, 1);
            QCOMPARE(portal.selectOptions.value(QStringLiteral("types")).toUInt(), 1u);
            // Version 1 knows no persist mode: none asked, no token kept.
            QVERIFY(!portal.selectOptions.contains(QStringLiteral("persist_mode")));
            QVERIFY(!defaults().objectForKey(PortalRemoteDesktop::kRestoreTokenKey).isValid());
            QCOMPARE(portal.keys, (QList<QPair<int, uint>> {{42, 1}, {42, 0}} + ctrlV() + ctrlV() + ctrlV()));
            QCOMPARE(portal.keysOverlapping, 0);
        }
    }

    void firstKeysWaitForTheGate_data()
    {
        QTest::addColumn<bool>("type");
        QTest::newRow("let through") << true;
        QTest::newRow("dropped") << false;
    }
    // A new session's first keys wait until the gate lets them go (the
    // focus back where it belongs); dropped, the waiting shortcuts fail and
    // the session still serves the next one without asking again.
    void firstKeysWaitForTheGate()
    {
        QFETCH(bool, type);
        PublishedPortal published(portalBus());
        StandInPortal &portal = published.portal;
        QVERIFY(published.publish());
        {
            PortalRemoteDesktop keys(QDBusConnection::sessionBus());
            std::function<void(bool)> ready;
            int gated = 0;
            keys.setFirstKeysGate([&](std::function<void(bool)> go) {
                ++gated;
                ready = std::move(go);
            });
            QList<bool> typed;
            keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) { typed << ok; });
            QTRY_VERIFY(ready);
            QTest::qWait(100);
            QVERIFY(typed.isEmpty());
            QVERIFY(portal.keys.isEmpty());
            ready(type);
            QTRY_COMPARE(typed, QList<bool> {type});
            keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) { typed << ok; });
            QTRY_COMPARE(typed, (QList<bool> {type, true}));
            QCOMPARE(gated, 1);
            QCOMPARE(portal.sessionsCreated, 1);
            QCOMPARE(portal.keys,
                (QList<QPair<int, uint>> {{42, 1}, {42, 0}} + (type ? ctrlV() + ctrlV() : ctrlV())));
        }
    }

    void consentKeptAcrossRuns_data()
    {
        QTest::addColumn<uint>("version");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("returned");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("first run") << 2u << QString() << QStringLiteral("token-1")
                                   << QStringLiteral("token-1");
        QTest::newRow("later run") << 2u << QStringLiteral("token-1") << QStringLiteral("token-2")
                                   << QStringLiteral("token-2");
        // A token is for one use: none back (the user revoked) clears it.
        QTest::newRow("no token back") << 2u << QStringLiteral("token-2") << QString() << QString();
        QTest::newRow("version 1 leaves it")
            << 1u << QStringLiteral("token-3") << QStringLiteral("ignored") << QStringLiteral("token-3");
    }
    // Version 2: the session asks to be kept until revoked and hands the
    // stored token back; the token the portal returns replaces it.
    void consentKeptAcrossRuns()
    {
        QFETCH(uint, version);
        QFETCH(QString, stored);
        QFETCH(QString, returned);
        QFETCH(QString, storedAfter);
        defaults().setObject(
            stored.isEmpty() ? QVariant() : QVariant(stored), PortalRemoteDesktop::kRestoreTokenKey);
        PublishedPortal published(portalBus());
        StandInPortal &portal = published.portal;
        portal.version = version;
        portal.returnedToken = returned;
        QVERIFY(published.publish());
        {
            PortalRemoteDesktop keys(QDBusConnection::sessionBus());
            bool typed = false;
            keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) { typed = ok; });
            QTRY_VERIFY(typed);
            QCOMPARE(keys.version(), version);
            if (version >= 2) {
                QCOMPARE(portal.selectOptions.value(QStringLiteral("persist_mode")).toUInt(), 2u);
                QCOMPARE(portal.selectOptions.value(QStringLiteral("restore_token")).toString(), stored);
                QCOMPARE(portal.selectOptions.contains(QStringLiteral("restore_token")), !stored.isEmpty());
            } else {
                QVERIFY(!portal.selectOptions.contains(QStringLiteral("persist_mode")));
                QVERIFY(!portal.selectOptions.contains(QStringLiteral("restore_token")));
            }
            QCOMPARE(defaults().objectForKey(PortalRemoteDesktop::kRestoreTokenKey).toString(), storedAfter);
        }
    }

    // Pastes made while the consent dialog is open wait their turn: each
    // text is on the clipboard when its own Ctrl+V arrives, each is typed
    // once, in the order they came, and each is reported pasted.
    void pastesDuringTheConsentWaitTheirTurn()
    {
        PublishedPortal published(portalBus());
        StandInPortal &portal = published.portal;
        portal.startDelayMs = 400;
        portal.pasteReadsClipboard = true;
        QVERIFY(published.publish());
        PortalTextOutput output(std::make_unique<PortalRemoteDesktop>(QDBusConnection::sessionBus()));
        const QStringList texts {
            QStringLiteral("第一句"), QStringLiteral("second"), QStringLiteral("третий")};
        QList<TextOutput::Result> results;
        for (const QString &text : texts)
            output.pasteThen(text, [&](TextOutput::Result result) { results << result; });
        QCOMPARE(output.keys().state(), PortalRemoteDesktop::State::Starting);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), texts.size(), 5000);
        QCOMPARE(portal.pasted, texts);
        QCOMPARE(results, QList<TextOutput::Result>(texts.size(), TextOutput::Result::Pasted));
        QCOMPARE(portal.sessionsCreated, 1);
    }

    // The user refuses: the paste is not typed, and no later paste of this
    // run shows the dialog again.
    void refusalKeptForTheRun()
    {
        PublishedPortal published(portalBus());
        StandInPortal &portal = published.portal;
        portal.startAnswer = 1;
        QVERIFY(published.publish());
        {
            PortalRemoteDesktop keys(QDBusConnection::sessionBus());
            QList<bool> typed;
            keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) { typed << ok; });
            QTRY_COMPARE(typed, QList<bool> {false});
            QCOMPARE(keys.state(), PortalRemoteDesktop::State::Refused);
            keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) { typed << ok; });
            QCOMPARE(typed, (QList<bool> {false, false}));
            QCOMPARE(portal.sessionsCreated, 1);
            QVERIFY(portal.keys.isEmpty());
        }
    }

    // The desktop ends the session (the user stopped it from the shell): the
    // next paste makes a new one.
    void closedSessionIsMadeAgain()
    {
        PublishedPortal published(portalBus());
        StandInPortal &portal = published.portal;
        QVERIFY(published.publish());
        {
            PortalRemoteDesktop keys(QDBusConnection::sessionBus());
            bool typed = false;
            keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) { typed = ok; });
            QTRY_VERIFY(typed);
            portal.closeSession();
            QTRY_COMPARE(keys.state(), PortalRemoteDesktop::State::Idle);
            typed = false;
            keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) { typed = ok; });
            QTRY_VERIFY(typed);
            QCOMPARE(portal.sessionsCreated, 2);
        }
    }

    // A portal without the remote-desktop interface (the name is taken
    // here, so the bus does not start the machine's own portal): the paste
    // is not typed and the reason is kept.
    void noPortal()
    {
        QDBusConnection bus = portalBus();
        QVERIFY(bus.registerService(kService));
        auto release = qScopeGuard([&] { bus.unregisterService(kService); });
        PortalRemoteDesktop keys(QDBusConnection::sessionBus());
        int answers = 0;
        bool typed = true;
        keys.shortcut(ctrl(), PortalRemoteDesktop::kV, [&](bool ok) {
            ++answers;
            typed = ok;
        });
        QTRY_COMPARE(answers, 1);
        QVERIFY(!typed);
        QCOMPARE(keys.state(), PortalRemoteDesktop::State::Failed);
        QVERIFY(!keys.failure().isEmpty());
    }
};

QTEST_MAIN(tst_portal_remote_desktop)
#include "tst_portal_remote_desktop.moc"
