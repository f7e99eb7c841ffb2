#include "AppDelegate.h"

#include "app/VelLocalServiceStarter.h"
#include "app/VelLogRedirector.h"
#include "app/VelNoTrayNotice.h"
#include "app/VelTrayMenuWindow.h"
#include "cloud/VelHttpRequestManager.h"
#include "cloud/VelRecordSaveQueue.h"
#include "device/VelUsbInfoManager.h"
#include "overlays/VelPartialZoomViewShow.h"
#include "overlays/VelPresenterNotice.h"
#include "overlays/VelPresenterTools.h"
#include "platform/DesktopNotifier.h"
#include "platform/DesktopSession.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLangugeMKey.h"
#include "settings/VelUserInfoData.h"
#include "speech/VelAudioObjectManager.h"
#include "speech/VelWavFile.h"
#include "ui/VelHomeViewController.h"
#include "ui/VelMainWindow.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "speech/VelModelDownloads.h"
#include "util/VelUiState.h"
#include "voice/VelAudioMonitorService.h"
#include "voice/VelTextHistory.h"
#include "voice/VelVoiceSession.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
AppDelegate *g_delegate = nullptr;
}

AppDelegate *AppDelegate::sharedAppDelegate()
{
    return g_delegate;
}

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
    g_delegate = this;
    // The receiver's arrival starts the voice session controller on it; the
    // device layer only calls this hook.
    VelUsbInfoManager::installReceiverHooks(
        {[](uint16_t vid, uint16_t pid) {
             VelAudioMonitorService::sharedVelAudioMonitorService().beginIMouseMonitorVid(vid, pid);
         },
            [] { VelAudioMonitorService::sharedVelAudioMonitorService().endIMouseMonitor(); }});
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    VelNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), this, [this] { addStatusItem(); });
    connect(&VelTextHistory::sharedVelTextHistory(), &VelTextHistory::changed, this,
        &AppDelegate::fillRecentTextsMenu);
}

AppDelegate::~AppDelegate()
{
    if (g_delegate == this)
        g_delegate = nullptr;
    delete m_trayMenuWindow;
    delete m_window;
}

void AppDelegate::applicationDidFinishLaunching()
{
    addStatusItem();

    m_window = new VelMainWindow;
    connect(m_window, &VelMainWindow::shown, this, &AppDelegate::mainWindowShown);
    connect(m_window, &VelMainWindow::firstPainted, this, [] { velLog(QStringLiteral("主窗口已显示")); });
    VelUiState::registerProvider(QStringLiteral("mainWindow"), [window = m_window] {
        const auto shown = [&](const char *name) {
            const QWidget *control = window ? window->findChild<QWidget *>(QLatin1String(name)) : nullptr;
            return control && control->isVisible();
        };
        const auto rect = [](const QRect &r) { return QJsonArray {r.x(), r.y(), r.width(), r.height()}; };
        return QJsonObject {{QStringLiteral("visible"), window && window->isVisible()},
            {QStringLiteral("painted"), window && window->painted()},
            {QStringLiteral("active"), window && window->isActiveWindow()},
            // One set of window controls: the window manager's title bar or
            // the app's own − and ×.
            {QStringLiteral("decorated"), VelHomeViewController::decoratedByWindowManager(window)},
            {QStringLiteral("ownControls"), shown("minButton") && shown("closeButton")},
            {QStringLiteral("frame"), rect(window ? window->frameGeometry() : QRect())},
            {QStringLiteral("geometry"), rect(window ? window->geometry() : QRect())},
            // Where the window's own controls and the "…" menu are, in the
            // window (its client area), for a pointer to click.
            {QStringLiteral("controls"), [&] {
                 QJsonObject controls;
                 for (const char *name : {"minButton", "closeButton", "moreButton", "moreMenuPanel"}) {
                     const QWidget *control
                         = window ? window->findChild<QWidget *>(QLatin1String(name)) : nullptr;
                     if (control && control->isVisible())
                         controls.insert(QLatin1String(name),
                             rect(QRect(control->mapTo(window, QPoint(0, 0)), control->size())));
                 }
                 return controls;
             }()}};
    });
    VelUiState::registerProvider(QStringLiteral("trayMenu"), [this] {
        const bool menuShown = m_statusMenu && m_statusMenu->isVisible();
        const bool windowShown = m_trayMenuWindow && m_trayMenuWindow->isVisible();
        return QJsonObject {{QStringLiteral("shown"), menuShown || windowShown},
            {QStringLiteral("window"), m_trayMenuWindow ? m_trayMenuWindow->state() : QJsonObject()}};
    });
    m_homeVC = new VelHomeViewController;
    m_window->setContentView(m_homeVC);
    // A status-notifier host (swaybar, a panel's tray) counts as a tray even
    // where Qt's own test says there is none.
    new VelNoTrayNotice(
        m_window, [] { return QSystemTrayIcon::isSystemTrayAvailable() || statusNotifierHostRuns(); },
        m_window);
    // Where the session has no notification service, notices go to the
    // tray's own balloon (an XEmbed tray draws it), else to the notice that
    // takes no focus: a status-notifier tray passes its messages on to the
    // very notification service that is missing.
    DesktopNotifier::setFallback([this](const QString &title, const QString &body) {
        velLog(QStringLiteral("通知（没有通知服务）：%1 %2").arg(title, body));
        if (m_statusItem && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()
            && !trayAsksForMenu())
            m_statusItem->showMessage(title, body, QSystemTrayIcon::Warning);
        else
            VelPresenterNotice::showWithoutFocus(title, body);
    });

    openApp();

    m_window->setFrameAutosaveName(QStringLiteral("frameAutosaveName"));

    redirectNSlogToDocumentFolder();
    DesktopSession::prepare();

    VelUiState::registerProvider(
        QStringLiteral("textHistory"), [] { return VelTextHistory::sharedVelTextHistory().state(); });
    VelUiState::registerProvider(QStringLiteral("recognizer"),
        [] { return VelModelDownloads::sharedVelModelDownloads().recognizerState(); });

    VelHttpRequestManager::sharedVelHttpRequestManager().networkReachabilityManager();
    VelUiState::registerProvider(QStringLiteral("network"), [] {
        return QJsonObject {{QStringLiteral("reachable"),
            !VelHttpRequestManager::sharedVelHttpRequestManager().validNetworkIsNotReable()}};
    });
    // Recordings an earlier run could not finish saving, or did not live to end.
    keepRecordingsAcrossCrashes();
    VelRecordSaveQueue::sharedVelRecordSaveQueue().resumePending();
    // The recognizer of an installed app, where the user's systemd does not start it.
    VelLocalServiceStarter::startInBackground();
}

void AppDelegate::keepRecordingsAcrossCrashes()
{
    VelRecordSaveQueue &queue = VelRecordSaveQueue::sharedVelRecordSaveQueue();
    // Every recording is noted with what it would be saved with, from its
    // first moment: if the app ends before the recording does, the next
    // start repairs the file and saves it with its duration.
    VelAudioObjectManager::sharedManager().setRecordingOpened(
        [&queue](const QString &fileName, const QString &recordTitle, const QString &filePath) {
            VelVoiceSession session;
            session.fileName = fileName;
            session.recordTitle = recordTitle;
            session.filePath = filePath;
            const std::optional<VelUserInfoItem> user
                = VelUserInfoData::sharedVelUserInfoData().userInfoItem();
            queue.recordingBegun(
                VelAudioMonitorService::recordDictionary(session, user ? user->userid : QString(), QString()),
                fileName, filePath);
        });
    queue.setRecordingRepair([](const QString &filePath) {
        if (!VelWavFile::patchSizes(filePath))
            velLog(QStringLiteral("--- wav头的长度写入失败：%1 ---").arg(filePath));
        return VelAudioObjectManager::sharedManager().getAudioDurationWithFilePath(filePath);
    });
}

void AppDelegate::addStatusItem()
{
    // Rebuilt, never updated: the old item goes away with its menu.
    delete m_trayMenuWindow;
    m_statusItem.reset();
    m_statusMenu.reset();

    m_statusItem = std::make_unique<QSystemTrayIcon>();
    m_statusItem->setToolTip(QStringLiteral("TravikVazade"));
    // The dark mouse in a light rim: it reads on black bars as on light panels
    // (a status-notifier host gets pixels it cannot recolour).
    m_statusItem->setIcon(QIcon(QStringLiteral(":/images/TrayIcon.png")));

    m_statusMenu = std::make_unique<QMenu>();
    QAction *open = m_statusMenu->addAction(
        RakLocalizedString::rakAppLocalizedString(QStringLiteral("打开 Travik Vazade")));
    open->setObjectName(QStringLiteral("openAppAction"));
    connect(open, &QAction::triggered, this, &AppDelegate::openApp);
    m_recentTextsMenu = m_statusMenu->addMenu(localized("最近的文字"));
    m_recentTextsMenu->menuAction()->setObjectName(QStringLiteral("recentTextsMenu"));
    fillRecentTextsMenu();
    QAction *quit = m_statusMenu->addAction(
        RakLocalizedString::rakAppLocalizedString(QStringLiteral("退出 Travik Vazade")));
    quit->setObjectName(QStringLiteral("exitAppAction"));
    connect(quit, &QAction::triggered, this, &AppDelegate::exitApp);

    m_statusItem->setContextMenu(m_statusMenu.get());
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                openApp();
            else if (reason == QSystemTrayIcon::Context && trayAsksForMenu())
                showTrayMenu();
        });
    m_statusItem->show();

    static bool toldNoTray = false;
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !toldNoTray) {
        toldNoTray = true;
        velLog(QStringLiteral("没有系统托盘：状态栏图标不可用，请通过再次启动 travik-vazade 打开主窗口"));
    }
}

QMenu *AppDelegate::recentTextsMenu() const
{
    return m_recentTextsMenu;
}

bool AppDelegate::statusNotifierHostRuns()
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

std::optional<bool> &AppDelegate::trayAsksForMenuForTesting()
{
    static std::optional<bool> value;
    return value;
}

bool AppDelegate::trayAsksForMenu()
{
    if (trayAsksForMenuForTesting())
        return *trayAsksForMenuForTesting();
    // Wayland has no XEmbed tray; on X11 Qt takes a status-notifier host
    // when one is registered, else the XEmbed tray, which pops the menu up
    // by itself.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || statusNotifierHostRuns();
}

VelTrayMenuWindow *AppDelegate::trayMenuWindow() const
{
    return m_trayMenuWindow;
}

void AppDelegate::showTrayMenu()
{
    if (!m_statusMenu)
        return;
    velLog(QStringLiteral("托盘菜单"));
    // The host's click was where the pointer is (the host passes its place,
    // which Qt does not hand on).
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        m_statusMenu->popup(QCursor::pos());
        return;
    }
    if (!m_trayMenuWindow)
        m_trayMenuWindow = new VelTrayMenuWindow(m_statusMenu.get());
    m_trayMenuWindow->popup();
}

void AppDelegate::fillRecentTextsMenu()
{
    if (!m_recentTextsMenu)
        return;
    m_recentTextsMenu->clear();
    const VelTextHistory &history = VelTextHistory::sharedVelTextHistory();
    m_recentTextsMenu->menuAction()->setVisible(history.isEnabled());
    const QList<VelTextHistory::Entry> &entries = history.entries();
    if (entries.isEmpty()) {
        m_recentTextsMenu->addAction(localized("还没有文字"))->setEnabled(false);
        return;
    }
    // The newest first, one line each; a click puts the whole text on the clipboard.
    const QFontMetrics metrics(m_recentTextsMenu->font());
    for (const VelTextHistory::Entry &entry : entries) {
        // A line of a menu: no need to lay out a 64 KiB text to elide it.
        const QString line = entry.text.left(200).simplified();
        const QString title = QStringLiteral("%1  %2").arg(
            entry.time.toString(QStringLiteral("HH:mm")), metrics.elidedText(line, Qt::ElideRight, 320));
        QAction *copy = m_recentTextsMenu->addAction(title);
        copy->setToolTip(localized(VelTextHistory::outcomeTitleKey(entry.outcome)));
        connect(copy, &QAction::triggered, this,
            [text = entry.text] { QGuiApplication::clipboard()->setText(text); });
    }
}

void AppDelegate::openApp()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::exitApp()
{
    // exit(), not quit(): quit() first asks every window to close, and the
    // main window refuses (closing it only hides it), which would cancel the quit.
    QCoreApplication::exit(0);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (hasVisibleWindows)
        return false;
    openApp();
    return true;
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminating)
        return;
    m_terminating = true;
    velLog(QStringLiteral("程序即将关闭"));
    // A tool whose key is still held goes with the app; the desktop's zoom
    // would outlive it, so it is switched off (once: the stop above already
    // did it when the magnifier was the held tool).
    VelAudioMonitorService &controller = VelAudioMonitorService::sharedVelAudioMonitorService();
    if (controller.MKeyIsON())
        controller.MkeyStopAction();
    // The desktop answers zoom switches later; at quit the answers under way
    // are waited for (bounded), so the flag below says what really is on and
    // the last switch reaches the desktop before the app goes.
    VelPresenterTool *magnifier = VelPresenterTools::magnifier();
    auto *zoomView = dynamic_cast<VelPartialZoomViewShow *>(magnifier);
    if (zoomView)
        zoomView->finishZoom();
    if (magnifier && VelLangugeMKey::sharedVelLangugeMKey().fangdajingKai()) {
        magnifier->dismissView();
        if (zoomView)
            zoomView->finishZoom();
    }
}

void AppDelegate::redirectNSlogToDocumentFolder()
{
    VelLogRedirector::redirectNSlogToDocumentFolder(VelLogRedirector::standardOutputIsTerminal());
}
