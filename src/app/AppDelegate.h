#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

#include "ui/VelHomeViewController.h"
#include "ui/VelMainWindow.h"

class QSystemTrayIcon;
class QMenu;
class VelTrayMenuWindow;

// Start-up and lifetime of the app: the tray (status) item and its menu, the
// main window, the per-launch log file and the start of reachability
// monitoring.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    static AppDelegate *sharedAppDelegate();

    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Builds the status item anew (also after a change of interface language).
    void addStatusItem();
    void keepRecordingsAcrossCrashes();
    void openApp();
    void exitApp();
    // Shows the main window again when none of ours is visible; false when
    // one already is (nothing to do).
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void applicationWillTerminate();
    void redirectNSlogToDocumentFolder();
    // The tray's "Recent texts": the history's texts, newest first.
    void fillRecentTextsMenu();
    QMenu *recentTextsMenu() const;
    // The tray menu at the tray host's request (a right click on a host that
    // shows no menu itself): the menu at the pointer on X11, a small menu
    // window of its own on Wayland.
    void showTrayMenu();
    // Whether the tray host shows the menu itself (an XEmbed tray on X11),
    // or asks the app for it over D-Bus (a status-notifier host).
    static bool trayAsksForMenu();
    // Tests stand in a status-notifier tray (or an XEmbed one).
    static std::optional<bool> &trayAsksForMenuForTesting();
    // Whether a status-notifier host (the D-Bus tray) runs on the session bus.
    static bool statusNotifierHostRuns();
    VelTrayMenuWindow *trayMenuWindow() const;

    VelMainWindow *window() const { return m_window; }
    VelHomeViewController *homeVC() const { return m_homeVC; }
    QSystemTrayIcon *statusItem() const { return m_statusItem.get(); }

signals:
    void mainWindowShown();

private:
    QPointer<VelMainWindow> m_window;
    QPointer<VelHomeViewController> m_homeVC;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<QMenu> m_statusMenu;
    QPointer<QMenu> m_recentTextsMenu;
    QPointer<VelTrayMenuWindow> m_trayMenuWindow;
    bool m_terminating = false;
};
