#include "app/AppDelegate.h"
#include "app/VelSingleInstance.h"
#include "app/VelTerminationSignals.h"
#include "device/VelDeviceScan.h"
#include "device/VelHidapiManager.h"
#include "overlays/VelPartialZoomViewShow.h"
#include "overlays/VelPresenterTools.h"
#include "overlays/VelRedDotViewShow.h"
#include "overlays/VelSpotlightView.h"
#include "platform/AudioInput.h"
#include "platform/DesktopSession.h"
#include "platform/MicrophoneAccess.h"
#include "platform/SleepWatcher.h"
#include "sim/VelSimControlServer.h"
#include "sim/VelSimulatedReceiver.h"
#include "sim/WavFileAudioInput.h"
#include "speech/VelAudioObjectManager.h"
#include "speech/VelWavFile.h"
#include "ui/VelMainWindow.h"
#include "ui/VelUiHooks.h"
#include "util/VelLog.h"
#include "util/VelServiceConfig.h"

#include "VelBuildConstants.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

void printVersion()
{
    std::printf("%s %s (%s)\n", VelBuild::kProductName, VelBuild::kShortVersion, VelBuild::kBuildNumber);
}

void addOptions(QCommandLineParser *parser)
{
    parser->setApplicationDescription(QStringLiteral("Desktop companion of the Travik Vazade voice mouse"));
    parser->addHelpOption();
    parser->addOption({QStringLiteral("version"), QStringLiteral("Print the version and exit.")});
    parser->addOption({QStringLiteral("device-scan"),
        QStringLiteral("Print what the app finds on this machine and what to do.")});
    parser->addOption({QStringLiteral("simulate-receiver"),
        QStringLiteral(
            "Start with the simulated receiver plugged in (=1 or =2 for the device kind, default 2).")});
    parser->addOption({QStringLiteral("sim-socket"),
        QStringLiteral("Name of the simulated receiver's control socket."), QStringLiteral("name")});
    parser->addOption({QStringLiteral("mic-wav"),
        QStringLiteral("Use a 16 kHz mono WAV file, played in real time, as the microphone."),
        QStringLiteral("file")});
    parser->addOption({QStringLiteral("service-ports"),
        QStringLiteral("Reach the services on the ports of this file (the local service's ports.json) "
                       "instead of the built-in ones; TRAVIK_VAZADE_SERVICE_PORTS does the same."),
        QStringLiteral("file")});
}

bool isHelpOption(const char *arg)
{
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-?") == 0
        || std::strcmp(arg, "--help-all") == 0;
}

// Answered before any display is opened, so they work on a bare terminal.
bool handleEarlyOptions(int argc, char **argv, int *exitCode)
{
    for (int i = 1; i < argc; ++i) {
        if (isHelpOption(argv[i])) {
            QCoreApplication app(argc, argv);
            QCoreApplication::setApplicationName(QString::fromLatin1(VelBuild::kExecutableName));
            QCommandLineParser parser;
            addOptions(&parser);
            std::fputs(qPrintable(parser.helpText()), stdout);
            *exitCode = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            printVersion();
            *exitCode = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--device-scan") == 0) {
            QCoreApplication app(argc, argv);
            *exitCode = VelDeviceScan::run();
            return true;
        }
    }
    return false;
}

// "--simulate-receiver[=1|2]" takes an optional value, which the command-line
// parser cannot express: it is taken out of the arguments first.
// --mic-wav: the file stands in for the microphone, so it counts as present
// and permitted.
class FileMicrophoneAccess : public MicrophoneAccess
{
public:
    explicit FileMicrophoneAccess(QString name)
        : m_name(std::move(name))
    {
    }
    Authorization authorizationStatus() override { return Authorization::Authorized; }
    void requestAccess(std::function<void(bool)> answer) override
    {
        if (answer)
            answer(true);
    }
    QString defaultInputName() override { return m_name; }

private:
    QString m_name;
};

struct SimulatorOptions {
    int kind = 0; // 0: the real receiver
    QString socketName;
    QString error;
};

SimulatorOptions takeSimulatorOptions(QStringList *arguments)
{
    SimulatorOptions options;
    for (int i = 1; i < arguments->size();) {
        const QString arg = arguments->at(i);
        if (arg == QLatin1String("--simulate-receiver")) {
            options.kind = 2;
        } else if (arg.startsWith(QLatin1String("--simulate-receiver="))) {
            const QString value = arg.section(QLatin1Char('='), 1);
            if (value != QLatin1String("1") && value != QLatin1String("2"))
                options.error
                    = QStringLiteral("--simulate-receiver takes the device kind 1 or 2, not '%1'").arg(value);
            options.kind = value.toInt();
        } else if (arg == QLatin1String("--sim-socket") && i + 1 < arguments->size()) {
            options.socketName = arguments->at(i + 1);
            arguments->removeAt(i);
        } else if (arg.startsWith(QLatin1String("--sim-socket="))) {
            options.socketName = arg.section(QLatin1Char('='), 1);
        } else {
            ++i;
            continue;
        }
        arguments->removeAt(i);
    }
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    // Chosen before anything reads the session (the device scan included):
    // on GNOME Wayland the app's windows go through XWayland.
    DesktopSession::choosePlatform();

    int exitCode = 0;
    if (handleEarlyOptions(argc, argv, &exitCode))
        return exitCode;

    // Every window of the app is drawn by the CPU into shared memory: on
    // Wayland, Qt's EGL buffer integration would only load the GL driver stack
    // (about 50 MB resident with a software renderer) for nothing. Set for the
    // app alone and cleared once Qt has read it, so that the programs the app
    // starts (browser, audio player) keep their GL.
    const bool withoutGl = !qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION");
    if (withoutGl)
        qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");

    QApplication app(argc, argv);
    // Qt has read the platform: what the app starts gets the user's own.
    DesktopSession::restoreUserPlatform();
    if (withoutGl) {
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            // Qt reads the choice on first use: use it now, without the two
            // warnings it gives for an integration it does not load.
            QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.wayland.warning=false"));
            QOpenGLContext::supportsThreadedOpenGL();
            QLoggingCategory::setFilterRules(QString());
        }
        qunsetenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION");
    }
    QApplication::setApplicationName(QString::fromLatin1(VelBuild::kExecutableName));
    QApplication::setApplicationDisplayName(QString::fromUtf8(VelBuild::kProductName));
    QApplication::setApplicationVersion(QString::fromLatin1(VelBuild::kShortVersion));
    QApplication::setDesktopFileName(QStringLiteral("travik-vazade"));
    // The app lives in the tray: closing the main window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    VelLog::installQtMessageHandler();

    QCommandLineParser parser;
    addOptions(&parser);
    QStringList arguments = QCoreApplication::arguments();
    const SimulatorOptions simulator = takeSimulatorOptions(&arguments);
    parser.process(arguments);
    {
        QString error;
        const bool ok = parser.isSet(QStringLiteral("service-ports"))
            ? VelServiceConfig::usePortsFile(parser.value(QStringLiteral("service-ports")), &error)
            : VelServiceConfig::useEnvironment(&error);
        if (!ok) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    if (parser.isSet(QStringLiteral("mic-wav"))) {
        QString error;
        const QString wav = parser.value(QStringLiteral("mic-wav"));
        if (!VelWavFile::readPcm16kMono(wav, &error)) {
            std::fprintf(stderr, "--mic-wav: %s\n", qPrintable(error));
            return 1;
        }
        AudioInput::setFactory([wav] { return std::make_unique<WavFileAudioInput>(wav); });
        // The file is the microphone: it is there and may be read.
        MicrophoneAccess::setFactory(
            [wav] { return std::make_unique<FileMicrophoneAccess>(QFileInfo(wav).fileName()); });
    }
    if (!simulator.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(simulator.error));
        return 1;
    }

    VelSingleInstance instance;
    if (instance.notifyRunningInstance()) {
        velLog(QStringLiteral("已有实例在运行：已请求其显示主窗口"));
        return 0;
    }
    instance.listen();

    AppDelegate delegate;
    QObject::connect(&instance, &VelSingleInstance::activationRequested, &delegate, [&delegate] {
        const bool visible
            = delegate.window() && delegate.window()->isVisible() && !delegate.window()->isMinimized();
        delegate.applicationShouldHandleReopen(visible);
    });
    VelTerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &VelTerminationSignals::terminationRequested, &delegate,
        [&delegate](int number) {
            velLog(QStringLiteral("收到退出信号 %1").arg(number));
            delegate.exitApp();
        });
    VelUiHooks::install(&delegate);
    // The magnifier picks the session's zoom here, once.
    VelPresenterTools::install(&VelRedDotViewShow::sharedVelRedDotViewShow(),
        &VelSpotlightView::sharedVelSpotlightView(), &VelPartialZoomViewShow::sharedVelPartialZoomViewShow());
    delegate.applicationDidFinishLaunching();
    // A receiver handle opened before a suspend may be stale after it.
    const std::unique_ptr<SleepWatcher> sleepWatcher = SleepWatcher::create();
    QObject::connect(sleepWatcher.get(), &SleepWatcher::resumed, &delegate,
        [] { VelHidapiManager::sharedVelHidapiManager().hidRequestReopen(); });

    if (simulator.kind) {
        // Lives until exit: the device link's singletons hold on to it.
        auto *receiver = new VelSimulatedReceiver(simulator.kind);
        receiver->installAsPlatform();
        receiver->plug();
        auto *control = new VelSimControlServer(*receiver);
        control->listen(
            simulator.socketName.isEmpty() ? VelSimControlServer::defaultName() : simulator.socketName);
    }
    // Every frame of device audio moves the recording writer's level meter,
    // whether or not a recognizer listens.
    VelHidapiManager::sharedVelHidapiManager().setLevelMeter([](const std::optional<QByteArray> &pcm) {
        return VelAudioObjectManager::sharedManager().isQuite(pcm);
    });
    // Device presence watching starts from the home view once the review
    // feed has been read (that reply arrives in the event loop, after the
    // simulated receiver above is in place).
    QTimer::singleShot(0, &app, [] { VelTerminationSignals::markEventLoopRunning(); });
    return app.exec();
}
