#pragma once

#include "cloud/MyRecordItem.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QColor;
class QImage;
class QPushButton;
class QTreeWidgetItem;
class VelAboutUSWindow;
class VelAppSettingWindow;
class VelFeedbackWindow;
class VelRecordsListModel;
class VelTextHistoryPanel;
class VelUserCenterWindow;
class VelUserLoginWindow;
class VelYindaoWindows;

namespace Ui {
class VelHomeViewController;
}

// One entry of the left menu.
struct VelTableListItem {
    QString title;
    QString thumbImage;
    QString selectionThumbImage;
};

// The home view that fills the main window: the left menu and its five
// panels (recording, captions, presenter key, recordings and device, recent
// texts), the top
// bar with login and device state, and the more menu that opens the other
// windows. Each time it is about to appear it reads the review feed and,
// unless this build is under review, starts watching for the receiver.
class VelHomeViewController : public QWidget
{
    Q_OBJECT
public:
    explicit VelHomeViewController(QWidget *parent = nullptr);
    ~VelHomeViewController() override;

    Ui::VelHomeViewController *view() const { return ui.get(); }
    VelTextHistoryPanel *historyPanel() const { return m_historyPanel; }

    void viewWillAppear();
    // Rebuilds every text, menu and pop-up in the interface language.
    void initUIData();
    // After a change of interface language: the tray menu and every text.
    void refreshUIData();
    // The login window, or the user centre when someone is logged in.
    void headImgButtonAction();
    void reloadMyDeviceInfo();
    // Whether a window manager draws a frame (and its own buttons) around it.
    static bool decoratedByWindowManager(const QWidget *window);
    // Whether this session's desktop is known to frame the app's windows
    // before any frame shows.
    static bool desktopFramesWindows();
    // Whether − can minimize the window here (else it puts the window away
    // as × does); tests set the answer.
    static bool windowManagerMinimizes();
    static std::optional<bool> &minimizesForTesting();
    void showOwnWindowControls(bool show);
    // Shows the panel of a left-menu row (0 to 4).
    void selectLeftMenuRow(int row);

    // The battery image for a level in percent.
    static QString batteryImageName(double power);

    // Created on first use and kept.
    VelUserLoginWindow *loginWindow();
    VelUserCenterWindow *userCenterWindow();
    VelFeedbackWindow *feedbackWindow();
    VelAppSettingWindow *settingWindow();
    VelAboutUSWindow *aboutUSWindow();
    VelYindaoWindows *yindaoWindow();

    // Presenter-key panel.
    QString mkey_loadButtons();
    void mkey_addButtonAction(const QString &title);
    void mkeyCommandButtonAction(QAbstractButton *sender);
    void HadMkeyDoubleClickAction();
    quint64 Mkey_AsyncTitle(const QString &title);
    void autoLoadScrollViewHeight();
    // Makes the function at this row of the outline current (option rows are
    // not functions and are left alone).
    void selectOutlineRow(int row);
    // The function index for a selected outline row, given the current
    // function (whose options are the only ones shown); -1 for an option row.
    static int functionIndexForOutlineRow(int row, quint64 currentFunction);
    int mkeyAddButtonLeading() const { return m_mkeyAddLeading; }
    int outlineViewHeight() const { return m_outlineHeight; }
    int documentViewHeight() const { return m_documentHeight; }

    // Recordings panel.
    void httpGetRecords();
    const QList<MyRecordItem> &myRecordsList() const;
    void doPlayAction(const QString &recordId);
    void doShareAction(const QString &recordId);
    void doDeleteVoiceCommand(const QString &recordId);
    void changeFolderAction();
    static QString getDurationStringByDurationNum(quint64 seconds);
    // The QR code of a text, black modules on white, size × size pixels or a
    // little less so that every module has the same whole number of pixels.
    static QImage qrImageWithContent(const QString &content, int size);

    // What starts the device watcher; tests observe it instead.
    static void setDeviceWatcherStarterForTesting(std::function<void()> starter);
    // How the caption window shows its preview (the caption window installs
    // it); the panel's own preview follows the settings either way.
    static void setCaptionPreviewHook(std::function<void()> hook);
    // The folder picker of "更改"; tests answer it instead of a dialog.
    static void setFolderPickerForTesting(
        std::function<QString(QWidget *parent, const QString &start)> picker);

signals:
    // The review feed has been read (or given up on) for one appearance.
    void reviewFeedChecked(bool underReview);
    // The records list has been replaced (after a fetch, a logout or a failure).
    void recordsReloaded();
    // A reply to the records list came too late (a newer fetch, a logout or
    // another user) and was dropped.
    void staleRecordsReplyDropped();
    // A share ended: the page address shown as a QR code, or empty on failure.
    void shareFinished(const QString &address);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The app's own − and × where nothing else draws window controls.
    void updateWindowControls();
    void init_ui();
    void initData();
    void registerNotifications();
    void init_uidata_config();
    void init_AIRecord();
    void init_ui_aizhimu();
    void init_mkeyViewUI();
    void init_outlineView();
    void init_myRecordsView();
    void reloadLoginState();
    void checkNewVersionAction();
    void showWindow(QWidget *window);
    void placeOverlays();
    void SwitchBtnAction(QPushButton *sender);
    void doSelectColorWell(QPushButton *sender);
    void showCaptionPreview();
    void setSwitchImage(QPushButton *button, bool on);
    void rebuildOutline();
    void reloadOutline();
    void expandOnly(int function);
    void reloadRecordsTable();
    void showRecords(QList<MyRecordItem> records);
    void copySerialNumber();
    void openRecordsFolder();
    const MyRecordItem *recordWithId(const QString &recordId) const;
    // The recordings panel as the simulator's state query reports it.
    QJsonObject recordsPanelState() const;

    std::unique_ptr<Ui::VelHomeViewController> ui;
    QList<VelTableListItem> m_leftMenuDataList;
    qint64 m_leftTableViewSelectedIndex = 0;
    VelRecordsListModel *m_recordsModel = nullptr;
    VelTextHistoryPanel *m_historyPanel = nullptr;
    // Which fetch the list waits for, and for whom: older replies are dropped.
    quint64 m_recordsFetch = 0;
    QStringList m_commandButtonKeys;
    int m_mkeyAddLeading = 50;
    int m_outlineHeight = 0;
    int m_documentHeight = 0;
    QList<QPushButton *> m_commandButtons;
    QPointer<VelUserLoginWindow> m_loginWindow;
    QPointer<VelUserCenterWindow> m_userCenterWindow;
    QPointer<VelFeedbackWindow> m_feedbackWindow;
    QPointer<VelAppSettingWindow> m_settingWindow;
    QPointer<VelAboutUSWindow> m_aboutUSWindow;
    QPointer<VelYindaoWindows> m_yindaoWindow;
    bool m_watchingFrame = false;
};
