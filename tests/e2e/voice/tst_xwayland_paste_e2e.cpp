// Voice typing into a stock xterm that runs through XWayland in a native
// Wayland session: a headless sway (or, with VEL_E2E_KWIN, a headless KWin)
// with XWayland, a clipboard manager reading every new Wayland clipboard,
// the real binary as a native Wayland client, and `cat` in the xterm writing
// every byte the terminal receives to a file. xterm pastes only PRIMARY with
// Shift+Insert and reads Ctrl+V as a control character: the text must arrive
// exactly, with no control character, and the paste must be reported as made.
#include "../../common/E2eSupport.h"
#ifdef VEL_E2E_KWIN
#include "../../common/HeadlessKwin.h"
#else
#include "../../common/HeadlessSway.h"
#endif
#include "../../common/LocalServiceProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {
using E2e::kSimPath;
using E2e::stop;
#ifdef VEL_E2E_KWIN
using HeadlessCompositor = HeadlessKwin;
#else
using HeadlessCompositor = HeadlessSway;
#endif
} // namespace

class tst_xwayland_paste_e2e : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
#ifdef VEL_E2E_KWIN
    HeadlessCompositor m_compositor;
#else
    HeadlessCompositor m_compositor {HeadlessSway::Options {false, true, {}}};
#endif
    LocalServiceProcess m_service;
    QProcess m_app;
    QProcess m_xterm;
    QProcess m_clipboardManager;
    QProcessEnvironment m_session;
    QString m_display;
    QString m_socket;
    QString m_wav;
    QString m_received;

    QString sim(const QStringList &command)
    {
        return E2e::sim(m_socket, command);
    }
    QByteArray received()
    {
        QFile file(m_received);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    int adminPost(const QString &path, const QByteArray &json)
    {
        return m_service.send("POST", QUrl(m_service.base("api") + QStringLiteral("/admin") + path), json)
            .status;
    }
    QString appLog()
    {
        QString text;
        const QDir logs(m_home.filePath(QStringLiteral("user/Documents/Log")));
        for (const QString &name : logs.entryList(QDir::Files)) {
            QFile log(logs.filePath(name));
            if (log.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(log.readAll());
        }
        return text;
    }
#ifndef VEL_E2E_KWIN
    // The class of the window sway has focused, empty for a native one.
    QString focusedClass()
    {
        QString tree;
        if (!m_compositor.swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}, &tree))
            return QString();
        QList<QJsonObject> nodes {QJsonDocument::fromJson(tree.toUtf8()).object()};
        while (!nodes.isEmpty()) {
            const QJsonObject node = nodes.takeFirst();
            if (node.value(QStringLiteral("focused")).toBool())
                return node.value(QStringLiteral("window_properties"))
                    .toObject()
                    .value(QStringLiteral("class"))
                    .toString();
            for (const char *children : {"nodes", "floating_nodes"})
                for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
                    nodes.append(child.toObject());
        }
        return QString();
    }
#endif

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("Xwayland")).isEmpty())
            QSKIP("xterm or Xwayland is not installed (scripts/setup installs them)");
#ifdef VEL_E2E_KWIN
        QVERIFY(m_compositor.grant(
            QFileInfo(QStringLiteral(VEL_APP_PATH)).canonicalFilePath(), QStringLiteral(VEL_DESKTOP_ENTRY)));
        m_compositor.setXWayland(true);
#endif
        const QString error = m_compositor.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_session = m_compositor.clientEnvironment();
#ifdef VEL_E2E_KWIN
        m_display = m_compositor.xDisplay();
        m_session.insert(QStringLiteral("XAUTHORITY"), m_compositor.xAuthority());
#else
        m_display = m_compositor.xwaylandDisplay();
        // sway runs as another user when the test runs as root: XWayland,
        // started as that user, lets the test's user in.
        if (::geteuid() == 0) {
            const QString done = QDir(m_compositor.folder()).filePath(QStringLiteral("runtime/xhost"));
            QVERIFY(m_compositor.swaymsg(
                {QStringLiteral("exec"), QStringLiteral("xhost +si:localuser:root > '%1' 2>&1").arg(done)}));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(done).size() > 0, 10000);
        }
#endif
        QVERIFY2(!m_display.isEmpty(), "the compositor named no XWayland display");
        // As in a desktop session: Wayland clients are told XWayland's display too.
        m_session.insert(QStringLiteral("DISPLAY"), m_display);

        m_clipboardManager.setProcessEnvironment(m_session);
        m_clipboardManager.start(QStringLiteral("wl-paste"),
            {QStringLiteral("--watch"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("cat > /dev/null")});
        QVERIFY(m_clipboardManager.waitForStarted());

        const QString data = m_home.filePath(QStringLiteral("service"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY2(m_service.start(data), qPrintable(m_service.failure()));

        QProcessEnvironment appEnv = m_session;
        appEnv.insert(QStringLiteral("HOME"), m_home.filePath(QStringLiteral("user")));
        appEnv.remove(QStringLiteral("XDG_CONFIG_HOME"));
        appEnv.remove(QStringLiteral("XDG_DATA_HOME"));
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("user/.config/travik-vazade"))));
        m_socket = QStringLiteral("tv-xwayland-%1").arg(QCoreApplication::applicationPid());
        m_service.pointAt(&appEnv);
        QVERIFY(E2e::startApp(m_app, appEnv, m_socket));

        // The user then opens a stock xterm, which takes the focus: cat gets
        // every byte raw and unechoed.
        m_received = m_home.filePath(QStringLiteral("received"));
        m_xterm.setProcessEnvironment(m_session);
        m_xterm.start(QStringLiteral("xterm"),
            {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("stty raw -echo; exec cat > '%1'").arg(m_received)});
        QVERIFY(m_xterm.waitForStarted());
        QVERIFY2(QTest::qWaitFor([this] { return QFile::exists(m_received); }, 10000),
            m_xterm.readAllStandardError().constData());
#ifndef VEL_E2E_KWIN
        QTRY_COMPARE_WITH_TIMEOUT(focusedClass(), QStringLiteral("XTerm"), 10000);
#endif

        m_wav = m_home.filePath(QStringLiteral("speech.wav"));
        QFile wav(m_wav);
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(E2e::toneWav(16000 * 3 / 2));
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("VEL_E2E_KEEP_LOG")) {
            QFile keep(
                QDir::temp().filePath(QCoreApplication::applicationName() + QStringLiteral("-app.log")));
            if (keep.open(QIODevice::WriteOnly)) {
                keep.write(appLog().toUtf8());
                QFile compositor(m_compositor.logPath());
                if (compositor.open(QIODevice::ReadOnly))
                    keep.write("\n--- compositor\n" + compositor.readAll());
            }
        }
        stop(m_app);
        stop(m_xterm);
        stop(m_clipboardManager);
        m_service.stop();
        m_compositor.stop();
    }

    // The dictated text reaches cat byte for byte: Shift+Insert with the
    // text on PRIMARY, never a bare Ctrl+V (^V), and the paste counts as made.
    void dictatedTextReachesCatInXterm()
    {
        const QString text = QStringLiteral("echo Grüße 42");
        const QJsonObject step {{QStringLiteral("after"), QStringLiteral("end")},
            {QStringLiteral("pgs"), QStringLiteral("apd")}, {QStringLiteral("text"), text}};
        QCOMPARE(adminPost(QStringLiteral("/speech-script"),
                     QJsonDocument(QJsonObject {{QStringLiteral("steps"), QJsonArray {step}}}).toJson()),
            200);
        QProcess hold;
        hold.start(kSimPath,
            {QStringLiteral("--socket"), m_socket, QStringLiteral("hold"), QStringLiteral("0x85"), m_wav});
        QVERIFY(hold.waitForStarted());
        QVERIFY(hold.waitForFinished(20000));
        QVERIFY2(
            hold.readAllStandardOutput().startsWith("ok frames="), hold.readAllStandardError().constData());
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(received()), text, 10000);
        for (const char byte : received())
            QVERIFY2(uchar(byte) >= 0x20, received().toHex().constData());
        // Reported as pasted: the xterm read PRIMARY after the key.
        const auto newest = [this] {
            const QJsonArray entries = E2e::uiState(m_socket, QStringLiteral("textHistory"))
                                           .value(QStringLiteral("entries"))
                                           .toArray();
            return entries.isEmpty() ? QJsonObject() : entries.first().toObject();
        };
        QTRY_COMPARE_WITH_TIMEOUT(newest().value(QStringLiteral("text")).toString(), text, 5000);
        QCOMPARE(newest().value(QStringLiteral("outcome")).toString(), QStringLiteral("pasted"));
    }
};

QTEST_GUILESS_MAIN(tst_xwayland_paste_e2e)
#include "tst_xwayland_paste_e2e.moc"
