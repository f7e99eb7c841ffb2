/*
 * Builds the main view: a five-row left menu switches a stacked area between five panels for
 * recording, captions, key settings, records, and a text-history panel created in code. Settings
 * panels read from and write to shared singletons, and notifications from the default notification
 * center trigger reloads, including a full text rebuild on language change. The child windows are
 * created on first use, have no parent, and are deleted in the destructor. On every show, the view
 * checks the review feed before starting the USB device watcher. It also decides whether to show
 * its own minimise and close buttons by watching the top-level window's frame and the desktop
 * session.
 */
#include "VelHomeViewController.h"

#include "ui_VelHomeViewController.h"

#include "cloud/CheckUpdateInfo.h"
#include "cloud/checkUpdateUtil.h"
#include "device/VelBatteryWatch.h"
#include "device/VelUsbInfoManager.h"
#include "platform/DesktopSession.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelSanboxFileManager.h"
#include "settings/VelUserInfoData.h"
#include "speech/VelLanguageRecord.h"
#include "speech/VelLanguageZhimuUtils.h"
#include "ui/VelAboutUSWindow.h"
#include "ui/VelAppSettingWindow.h"
#include "ui/VelFeedbackWindow.h"
#include "ui/VelTextHistoryPanel.h"
#include "ui/VelUserCenterWindow.h"
#include "ui/VelUserLoginWindow.h"
#include "ui/VelYindaoWindows.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelUiState.h"
#include "voice/VelTextHistory.h"

#include <QBoxLayout>
#include <QColorDialog>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QWindow>

namespace {

QString rakAppLocalizedString(const QString &key)
{
    return RakLocalizedString::rakAppLocalizedString(key);
}

QIcon image(const QString &name)
{
    return QIcon(QStringLiteral(":/images/") + name);
}

// A reference to a function-local static is returned, so assigning through it replaces the action
// for all later calls. This is how setDeviceWatcherStarterForTesting swaps it out.
std::function<void()> &deviceWatcherStarter()
{
    // The watcher is one instance: later appearances do not start it again.
    static std::function<void()> starter = [] { VelUsbInfoManager::sharedVelUsbInfoManager(); };
    return starter;
}

std::function<void()> &captionPreviewHook()
{
    // The hook is empty until setCaptionPreviewHook is called, so every caller tests it before
    // invoking it.
    static std::function<void()> hook;
    return hook;
}

void fillPopUp(QComboBox *button, const QStringList &titles, quint64 selected)
{
    // Signals are blocked while the list is cleared and refilled, so the rebuild reports no index
    // changes to listeners.
    const QSignalBlocker blocker(button);
    button->clear();
    button->addItems(titles);
    // The bounds check is done in quint64 before narrowing to int. An index past the end, such as
    // 5 for three titles, selects nothing (-1) instead of being clamped.
    button->setCurrentIndex(selected < quint64(titles.size()) ? int(selected) : -1);
}

void showColor(QPushButton *well, const QColor &color)
{
    well->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;border:1px solid #c9cdd4;border-radius:4px;}")
            .arg(color.name(QColor::HexArgb)));
    // The colour is also stored as the well's "color" property, so the button carries the value it
    // shows.
    well->setProperty("color", color);
}

} // namespace

// Construction order matters: setupUi creates the widgets, init_ui builds the panels and fills
// every text, and only then does initData load data and subscribe to notifications.
VelHomeViewController::VelHomeViewController(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::VelHomeViewController>())
{
    ui->setupUi(this);
    init_ui();
    initData();
    QPointer<VelHomeViewController> self(this);
    // The provider returns an empty object once the view has been deleted, instead of touching a
    // dangling pointer.
    VelUiState::registerProvider(
        QStringLiteral("recordsPanel"), [self] { return self ? self->recordsPanelState() : QJsonObject(); });
}

// The child windows are created without a parent, so Qt never deletes them; they are deleted here.
// Deleting a window that was never opened deletes a null pointer, which does nothing.
VelHomeViewController::~VelHomeViewController()
{
    delete m_loginWindow;
    delete m_userCenterWindow;
    delete m_feedbackWindow;
    delete m_settingWindow;
    delete m_aboutUSWindow;
    delete m_yindaoWindow;
}

void VelHomeViewController::setDeviceWatcherStarterForTesting(std::function<void()> starter)
{
    deviceWatcherStarter() = std::move(starter);
}

void VelHomeViewController::setCaptionPreviewHook(std::function<void()> hook)
{
    captionPreviewHook() = std::move(hook);
}

void VelHomeViewController::init_ui()
{
    ui->headImgBtn->setIcon(image(QStringLiteral("头像")));
    ui->moreButton->setIcon(image(QStringLiteral("更多")));
    ui->goOpenRecordsFilePathBtn->setIcon(image(QStringLiteral("文件夹")));
    // The history panel becomes an extra page of the stack and is the fifth entry in
    // selectLeftMenuRow's panel table.
    m_historyPanel = new VelTextHistoryPanel(VelTextHistory::sharedVelTextHistory(), ui->panelStack);
    m_historyPanel->setObjectName(QStringLiteral("textHistoryView"));
    ui->panelStack->addWidget(m_historyPanel);
    m_commandButtons
        = {ui->mkey_commandButtonFirst, ui->mkey_commandButtonSecond, ui->mkey_commandButtonThird,
            ui->mkey_commandButtonFour, ui->mkey_commandButtonFive, ui->mkey_commandButtonSix};

    // initUIData calls m_historyPanel->initUIData(), so it must run after the panel above exists.
    initUIData();

    ui->QRCodeView->hide();
    ui->moreFunctionView->hide();
    // A click anywhere on the more menu's backdrop closes it.
    ui->moreFunctionView->customeViewClickCallback([this](bool) { ui->moreFunctionView->hide(); });

    connect(ui->leftMenuTableView, &QListWidget::currentRowChanged, this,
        &VelHomeViewController::selectLeftMenuRow);
    // initUIData set the row with signals blocked and before this connection existed, so the first
    // panel is selected here explicitly.
    selectLeftMenuRow(0);

    // Top bar.
    connect(ui->headImgBtn, &QToolButton::clicked, this, &VelHomeViewController::headImgButtonAction);
    connect(ui->userNameLb, &QPushButton::clicked, this, &VelHomeViewController::headImgButtonAction);
    // The overlays are positioned just before showing, so the menu sits under the button at the
    // window's current size.
    connect(ui->moreButton, &QToolButton::clicked, this, [this] {
        placeOverlays();
        ui->moreFunctionView->show();
        ui->moreFunctionView->raise();
    });
    connect(ui->closeButton, &QToolButton::clicked, this, [this] { window()->close(); });
    connect(ui->minButton, &QToolButton::clicked, this, [this] {
        // Where the window manager cannot minimize, − puts the window away
        // as × does: the app stays in the tray.
        if (windowManagerMinimizes())
            window()->showMinimized();
        else
            window()->close();
    });
    // Each menu entry hides the menu before opening its target, so the backdrop never stays over
    // the newly raised window.
    const auto fromMenu = [this](QPushButton *button, std::function<void()> open) {
        connect(button, &QPushButton::clicked, this, [this, open = std::move(open)] {
            ui->moreFunctionView->hide();
            open();
        });
    };
    fromMenu(ui->appSettingButton, [this] { showWindow(settingWindow()); });
    fromMenu(ui->feedbackButton, [this] { showWindow(feedbackWindow()); });
    fromMenu(ui->aboutUSButton, [this] { showWindow(aboutUSWindow()); });
    fromMenu(ui->useYindaoButton, [this] { showWindow(yindaoWindow()); });
    fromMenu(ui->userCenterButton, [this] { headImgButtonAction(); });

    // Recording and caption panels.
    connect(ui->recordSwitch, &QPushButton::clicked, this, [this] { SwitchBtnAction(ui->recordSwitch); });
    connect(ui->zhimuSwitch, &QPushButton::clicked, this, [this] { SwitchBtnAction(ui->zhimuSwitch); });
    // activated fires only on a user's choice, not on fillPopUp's programmatic refills, so
    // rebuilding a list never writes an index back.
    connect(ui->recordLanguageBtn, &QComboBox::activated, this, [this](int index) {
        velLog(QStringLiteral("智能录音语言选择: %1").arg(ui->recordLanguageBtn->itemText(index)));
        VelLanguageRecord::sharedVelLanguageRecord().setLanguageIndexOfRecord(quint64(index));
    });
    connect(ui->zhimuLanguageBtnSource, &QComboBox::activated, this, [this](int index) {
        velLog(QStringLiteral("AI字幕识别语言选中: %1").arg(ui->zhimuLanguageBtnSource->itemText(index)));
        VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().setLanguageIndexOfAiZhiMuSource(quint64(index));
    });
    connect(ui->zhimuLanguageBtnTarget, &QComboBox::activated, this, [this](int index) {
        velLog(QStringLiteral("AI字幕翻译语言选中: %1").arg(ui->zhimuLanguageBtnTarget->itemText(index)));
        VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().setLanguageIndexOfAiZhiMuTarget(quint64(index));
    });
    connect(ui->zhiMuTextFontBtn, &QComboBox::activated, this, [this](int index) {
        velLog(QStringLiteral("AI字幕字体大小选中: %1").arg(ui->zhiMuTextFontBtn->itemText(index)));
        VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().setTextFontTag(quint64(index));
        // A font-size change notifies other listeners, refreshes the panel's own sample line, and
        // calls the hook if one is set.
        VelNotificationCenter::defaultCenter().post(
            QString::fromLatin1(VelNotification::changeTextFontSizeNoti));
        showCaptionPreview();
        // The caption window itself shows the new size for a moment.
        if (captionPreviewHook())
            captionPreviewHook()();
    });
    connect(ui->AICationTextColorWell, &QPushButton::clicked, this,
        [this] { doSelectColorWell(ui->AICationTextColorWell); });
    connect(ui->AICationBackColorWell, &QPushButton::clicked, this,
        [this] { doSelectColorWell(ui->AICationBackColorWell); });

    // Recordings panel.
    connect(ui->SNCopyBtn, &QPushButton::clicked, this, &VelHomeViewController::copySerialNumber);
    connect(
        ui->goOpenRecordsFilePathBtn, &QToolButton::clicked, this, &VelHomeViewController::openRecordsFolder);
    connect(ui->goFilepathBtn, &QPushButton::clicked, this, &VelHomeViewController::openRecordsFolder);
    connect(ui->changeFolder, &QPushButton::clicked, this, &VelHomeViewController::changeFolderAction);
    connect(ui->QRCodeCloseBtn, &QToolButton::clicked, ui->QRCodeView, &QWidget::hide);
}

void VelHomeViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The two overlays cover the view themselves: the more menu's backdrop
    // all of it, the QR code the middle of the panel area.
    placeOverlays();
}

void VelHomeViewController::placeOverlays()
{
    // The backdrop takes the whole view, so any click outside the menu panel lands on it and
    // closes the menu.
    ui->moreFunctionView->setGeometry(rect());
    // The menu hangs under its button, right edges aligned, wherever the
    // window's size has put the button (a tiled or maximised window is far
    // wider than the layout file's).
    const QRect button(ui->moreButton->mapTo(this, QPoint(0, 0)), ui->moreButton->size());
    QRect menu(QPoint(0, 0), ui->moreMenuPanel->size());
    // The menu's top-right corner goes 4 px below the button's bottom-right corner. For example, a
    // button ending at x 980, y 40 puts the corner at (980, 44). A menu wider than 980 px is
    // shifted right so its left edge is 0.
    menu.moveTopRight(QPoint(button.right(), button.bottom() + 4));
    if (menu.left() < 0)
        menu.moveLeft(0);
    ui->moreMenuPanel->setGeometry(menu);
    const QSize qr(300, 320);
    const QRect panels(ui->panelStack->mapTo(this, QPoint(0, 0)), ui->panelStack->size());
    // The QR view is a fixed 300×320 centred on the panel stack. For example, panels centred at
    // (600, 400) give a top-left corner of (450, 240).
    ui->QRCodeView->setGeometry(QRect(panels.center() - QPoint(qr.width() / 2, qr.height() / 2), qr));
}

void VelHomeViewController::initUIData()
{
    // Each entry holds a title and two image names, which are the same here; only thumbImage is
    // read when the rows are built.
    m_leftMenuDataList = {{rakAppLocalizedString(QStringLiteral("智能录音")),
                              QStringLiteral("智能语音-未选中"), QStringLiteral("智能语音-未选中")},
        {rakAppLocalizedString(QStringLiteral("演讲字幕")), QStringLiteral("AI字幕-未选中"),
            QStringLiteral("AI字幕-未选中")},
        {rakAppLocalizedString(QStringLiteral("飞鼠设置")), QStringLiteral("M键设置-未选中"),
            QStringLiteral("M键设置-未选中")},
        {rakAppLocalizedString(QStringLiteral("录音记录")), QStringLiteral("我的记录-未选中"),
            QStringLiteral("我的记录-未选中")},
        {rakAppLocalizedString(QStringLiteral("最近的文字")), QStringLiteral("最近的文字-未选中"),
            QStringLiteral("最近的文字-未选中")}};
    {
        // Blocking the list's signals keeps the clear and re-add from firing selectLeftMenuRow
        // with transient rows. The saved index then restores the same row, so a language reload
        // keeps the current panel.
        const QSignalBlocker blocker(ui->leftMenuTableView);
        ui->leftMenuTableView->clear();
        for (const VelTableListItem &entry : std::as_const(m_leftMenuDataList)) {
            auto *row = new QListWidgetItem(image(entry.thumbImage), entry.title, ui->leftMenuTableView);
            row->setSizeHint(QSize(0, 60));
        }
        ui->leftMenuTableView->setCurrentRow(int(m_leftTableViewSelectedIndex));
    }
    // This whole function re-runs on every language change through refreshUIData, so each init
    // step resets its texts and refills its lists from scratch.
    init_uidata_config();
    init_AIRecord();
    init_ui_aizhimu();
    init_mkeyViewUI();
    init_outlineView();
    init_myRecordsView();
    m_historyPanel->initUIData();
    reloadLoginState();
    ui->NavdeviceName->setText(rakAppLocalizedString(QStringLiteral("翻页笔")));
    ui->QRCodeTitleLb->setText(rakAppLocalizedString(
        QStringLiteral("请使用微信或者iPhone相机扫码，可以播放录音和查看录音文字内容。")));
}

void VelHomeViewController::init_uidata_config()
{
    ui->appSettingButton->setText(rakAppLocalizedString(QStringLiteral("软件设置")));
    ui->userCenterButton->setText(rakAppLocalizedString(QStringLiteral("会员中心")));
    ui->feedbackButton->setText(rakAppLocalizedString(QStringLiteral("意见反馈")));
    ui->aboutUSButton->setText(rakAppLocalizedString(QStringLiteral("关于我们")));
    ui->useYindaoButton->setText(rakAppLocalizedString(QStringLiteral("使用引导")));
}

void VelHomeViewController::init_AIRecord()
{
    ui->LeftRecordTitleLb->setText(rakAppLocalizedString(QStringLiteral("智能录音设置")));
    ui->RecordSourceLanuageTitleLb->setText(rakAppLocalizedString(QStringLiteral("识别语言")));
    ui->RecordWindowTitleLb->setText(rakAppLocalizedString(QStringLiteral("录音窗口")));
    ui->RecordWindowsubTitleLb->setText(rakAppLocalizedString(
        QStringLiteral("说明：「 录音键」短按1次：开始录音，再按1次结束；持续按住：开始录音，松开结束。")));
    VelLanguageRecord &record = VelLanguageRecord::sharedVelLanguageRecord();
    record.shouldRefreshData();
    // The stored recognition-language index is passed through fillPopUp's range check, so a stale
    // index shows no selection.
    fillPopUp(ui->recordLanguageBtn, record.myRecognitionLanguageArrayName(), record.languageIndexOfRecord());
    const QString folder = VelSanboxFileManager::sharedManager().recordingsDirectory();
    ui->recordFilePathLabel->setText(folder);
    ui->recordFilePathLabel->setToolTip(folder);
    // The window switch is on only for stored value 1, matching the 1/2 encoding that
    // SwitchBtnAction writes.
    const bool on = VelUserInfoData::sharedVelUserInfoData().recordWindowShow() == 1;
    ui->recordSwitch->setChecked(on);
    setSwitchImage(ui->recordSwitch, on);
}

void VelHomeViewController::init_ui_aizhimu()
{
    ui->LeftZhimuTitleLb->setText(rakAppLocalizedString(QStringLiteral("演讲字幕设置")));
    ui->ZhimuWindowTitleLb->setText(rakAppLocalizedString(QStringLiteral("字幕窗口")));
    ui->ZhimuWindowSubtitleLb->setText(rakAppLocalizedString(
        QStringLiteral("说明：「 字幕键」短按1次：开始字幕，再按1次结束；持续按住：开始字幕，松开结束。")));
    ui->ZhimuSourceLanguageTitleLb->setText(rakAppLocalizedString(QStringLiteral("识别语言")));
    ui->ZhimuTargetLanguageTitleLb->setText(rakAppLocalizedString(QStringLiteral("翻译语言")));
    ui->ZhimuTextFontTitleLb->setText(rakAppLocalizedString(QStringLiteral("字体大小")));
    ui->ZhimuTextColorTitleLb->setText(rakAppLocalizedString(QStringLiteral("字体颜色")));
    ui->ZhimubackgroundColorTitleLb->setText(rakAppLocalizedString(QStringLiteral("字幕背景颜色")));
    VelLanguageZhimuUtils &zhimu = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
    zhimu.shouldRefreshData();
    fillPopUp(ui->zhimuLanguageBtnSource, zhimu.myRecognitionLanguageArrayName(),
        zhimu.languageIndexOfAiZhiMuSource());
    fillPopUp(
        ui->zhimuLanguageBtnTarget, zhimu.myTransLanguageArrayName(), zhimu.languageIndexOfAiZhiMuTarget());
    fillPopUp(ui->zhiMuTextFontBtn, zhimu.readTextFontList(), zhimu.textFontTag());
    showColor(ui->AICationTextColorWell, zhimu.captionWordColor());
    showColor(ui->AICationBackColorWell, zhimu.captionBackgroundColor());
    const bool on = VelUserInfoData::sharedVelUserInfoData().zhimuWindowShow() == 1;
    ui->zhimuSwitch->setChecked(on);
    setSwitchImage(ui->zhimuSwitch, on);
    showCaptionPreview();
}

void VelHomeViewController::setSwitchImage(QPushButton *button, bool on)
{
    button->setIcon(image(on ? QStringLiteral("Switch_开") : QStringLiteral("Switch_关")));
}

void VelHomeViewController::SwitchBtnAction(QPushButton *sender)
{
    const bool on = sender->isChecked();
    setSwitchImage(sender, on);
    // 1 shows the window during a session, 2 does not.
    if (sender == ui->recordSwitch)
        VelUserInfoData::sharedVelUserInfoData().setRecordWindowShow(on ? 1 : 2);
    else if (sender == ui->zhimuSwitch)
        VelUserInfoData::sharedVelUserInfoData().setZhimuWindowShow(on ? 1 : 2);
}

void VelHomeViewController::doSelectColorWell(QPushButton *sender)
{
    VelLanguageZhimuUtils &zhimu = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
    const bool text = sender == ui->AICationTextColorWell;
    // Any sender other than the two colour wells is ignored.
    if (!text && sender != ui->AICationBackColorWell)
        return;
    const QColor current = text ? zhimu.captionWordColor() : zhimu.captionBackgroundColor();
    // The dialog is non-modal and deletes itself on close. Each currentColorChanged is applied
    // immediately, so the setting, the well and the preview follow the user while they pick.
    auto *dialog = new QColorDialog(current, this);
    dialog->setObjectName(QStringLiteral("captionColorDialog"));
    // The alpha channel is offered so caption colours can be partly transparent; the well and
    // preview keep alpha through HexArgb names.
    dialog->setOption(QColorDialog::ShowAlphaChannel);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QColorDialog::currentColorChanged, this, [this, sender, text](const QColor &color) {
        VelLanguageZhimuUtils &zhimu = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
        if (text) {
            velLog(QStringLiteral("选择了字幕字体颜色版"));
            zhimu.setCaptionWordColor(color);
        } else {
            velLog(QStringLiteral("选择了字幕背景颜色版"));
            zhimu.setCaptionBackgroundColor(color);
        }
        showColor(sender, color);
        showCaptionPreview();
        if (captionPreviewHook())
            captionPreviewHook()();
    });
    dialog->open();
}

void VelHomeViewController::showCaptionPreview()
{
    // The panel's own sample line follows the caption settings at once.
    VelLanguageZhimuUtils &zhimu = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
    // Large, medium and small, scaled down from the caption window's 45, 40
    // and 35 points so that the sample fits the panel.
    static const int pixels[] = {30, 26, 22};
    // Tags 0, 1 and 2 pick 30, 26 and 22 px; any other tag falls back to 26 px.
    const quint64 tag = zhimu.textFontTag();
    ui->captionPreviewLb->setText(rakAppLocalizedString(QStringLiteral("字幕预览")));
    ui->captionPreviewLb->setStyleSheet(
        QStringLiteral("QLabel{color:%1;background:%2;font-size:%3px;border-radius:6px;}")
            .arg(zhimu.captionWordColor().name(QColor::HexArgb),
                zhimu.captionBackgroundColor().name(QColor::HexArgb))
            .arg(tag < 3 ? pixels[tag] : pixels[1]));
}

void VelHomeViewController::selectLeftMenuRow(int row)
{
    // Out-of-range rows, including -1, are ignored. The five menu rows map by position onto the
    // five panels below.
    if (row < 0 || row >= m_leftMenuDataList.size())
        return;
    QWidget *panels[]
        = {ui->AIVoiceSetView, ui->voiceCommandView, ui->MKeySetView, ui->myDeviceSetView, m_historyPanel};
    ui->panelStack->setCurrentWidget(panels[row]);
    m_leftTableViewSelectedIndex = row;
    // The list is only updated when it disagrees, and with signals blocked, so selecting from code
    // does not call this function again.
    if (ui->leftMenuTableView->currentRow() != row) {
        const QSignalBlocker blocker(ui->leftMenuTableView);
        ui->leftMenuTableView->setCurrentRow(row);
    }
}

void VelHomeViewController::initData()
{
    // The login state comes first, so the name label and records hint are set before records are
    // fetched and notifications are wired.
    reloadLoginState();
    httpGetRecords();
    registerNotifications();
    checkNewVersionAction();
    reloadMyDeviceInfo();
}

void VelHomeViewController::registerNotifications()
{
    VelNotificationCenter &center = VelNotificationCenter::defaultCenter();
    // Each handler is registered with this view as its context object, and the helper converts the
    // Latin-1 notification name to a QString.
    const auto observe = [this, &center](const char *name, std::function<void()> handler) {
        center.addObserver(QString::fromLatin1(name), this, std::move(handler));
    };
    observe(VelNotification::HadMagnifierSwitchChangeNotifation, [this] { rebuildOutline(); });
    observe(VelNotification::HadRecordListNotifation, [this] { httpGetRecords(); });
    observe(VelNotification::HadDeviceSnInfoNotification, [this] {
        ui->SNLabel->setText(VelUserInfoData::sharedVelUserInfoData().mouseInfoItem().sn());
        reloadMyDeviceInfo();
    });
    observe(VelNotification::HadUserInfoNotifation, [this] {
        reloadLoginState();
        httpGetRecords();
    });
    observe(VelNotification::HadOpenLoginWindowNoti, [this] { headImgButtonAction(); });
    observe(VelNotification::HadMkeyDoubleClickNoti, [this] { HadMkeyDoubleClickAction(); });
    observe(VelNotification::HadReloadMkeyListNoti, [this] { rebuildOutline(); });
    observe(VelNotification::kNotiChangeUILanguage, [this] { refreshUIData(); });
}

void VelHomeViewController::refreshUIData()
{
    // The tray menu is rebuilt by the application delegate on the same
    // notification; here every text, list and pop-up of the view.
    initUIData();
}

void VelHomeViewController::reloadLoginState()
{
    const std::optional<VelUserInfoItem> user = VelUserInfoData::sharedVelUserInfoData().userInfoItem();
    // A logged-in user is shown by nick name, or by account name when the nick name is empty.
    if (user)
        ui->userNameLb->setText(user->nick_name.isEmpty() ? user->name : user->nick_name);
    else
        ui->userNameLb->setText(rakAppLocalizedString(QStringLiteral("请登录")));
    // Logged out, the recordings panel says why its list is empty and how to
    // fill it, right under its title.
    auto *hint = ui->panelStack->findChild<QPushButton *>(QStringLiteral("recordsLoginHint"));
    if (!hint) {
        auto *panel = qobject_cast<QBoxLayout *>(ui->LeftRecordsTitleLb->parentWidget()->layout());
        if (!panel)
            return;
        hint = new QPushButton(ui->LeftRecordsTitleLb->parentWidget());
        hint->setObjectName(QStringLiteral("recordsLoginHint"));
        hint->setFlat(true);
        hint->setCursor(Qt::PointingHandCursor);
        hint->setStyleSheet(QStringLiteral("text-align:left;color:#2f6feb;padding:4px 0;"));
        // The hint is inserted directly after the records title in that layout.
        panel->insertWidget(panel->indexOf(ui->LeftRecordsTitleLb) + 1, hint);
        connect(hint, &QPushButton::clicked, this, [this] { headImgButtonAction(); });
    }
    // The text and visibility are renewed on every call, so a language change or a login or logout
    // updates an existing hint.
    hint->setText(rakAppLocalizedString(QStringLiteral("登录后即可查看和管理您的云端录音")));
    hint->setVisible(!user);
}

QString VelHomeViewController::batteryImageName(double power)
{
    // Rounded to a whole percent first: 80.6 counts as 81. Below 20 % and
    // 5 % the icon says what the low and almost-empty notices say.
    const long level = QString::asprintf("%.f", power).toLong();
    // Levels 81 and up get the first icon, 41–80 the second, and lower levels are split at the two
    // VelBatteryWatch thresholds. For example, 40.7 rounds to 41 and gets the second icon.
    if (level >= 81)
        return QStringLiteral("状态栏_电量_1");
    if (level >= 41)
        return QStringLiteral("状态栏_电量_2");
    if (level >= VelBatteryWatch::kLowPercent)
        return QStringLiteral("状态栏_电量_3");
    if (level >= VelBatteryWatch::kCriticalPercent)
        return QStringLiteral("状态栏_电量_4");
    return QStringLiteral("状态栏_电量_5");
}

void VelHomeViewController::reloadMyDeviceInfo()
{
    const VelMouseInfoItem &mouse = VelUserInfoData::sharedVelUserInfoData().mouseInfoItem();
    // The device counts as present when its serial number is non-empty. When absent, the power
    // view is hidden and keeps its old pixmap.
    const bool present = !mouse.sn().isEmpty();
    ui->powerView->setVisible(present);
    const QString usb = present ? QStringLiteral("状态栏_USB_YES") : QStringLiteral("状态栏_USB_NO");
    // The pixmap is rendered at the label's size times the device pixel ratio, so it stays sharp
    // on high-DPI screens. The imageName property records which icon is currently shown.
    ui->usbView->setPixmap(image(usb).pixmap(ui->usbView->size(), devicePixelRatioF()));
    ui->usbView->setProperty("imageName", usb);
    ui->usbView->setToolTip(present ? mouse.sn() : QString());
    if (present) {
        const QString battery = batteryImageName(mouse.power());
        ui->powerView->setPixmap(image(battery).pixmap(ui->powerView->size(), devicePixelRatioF()));
        ui->powerView->setProperty("imageName", battery);
        ui->powerView->setToolTip(QStringLiteral("%1%").arg(QString::asprintf("%.f", mouse.power())));
    }
}

void VelHomeViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // viewWillAppear runs on every show, so the review check and the device-watcher start are
    // attempted each time.
    viewWillAppear();
    // Decided before the first paint where the desktop is known to frame the
    // window; elsewhere a window manager's frame arrives shortly after the
    // window is mapped, and moves or resizes the window when it does.
    if (!m_watchingFrame && window()) {
        m_watchingFrame = true;
        window()->installEventFilter(this);
    }
    updateWindowControls();
    QPointer<VelHomeViewController> self(this);
    // The controls are rechecked now and again at 300 and 1000 ms to catch a frame that arrives
    // after the window is mapped. Each timer does nothing if the view has been deleted.
    for (int delay : {0, 300, 1000}) {
        QTimer::singleShot(delay, this, [self] {
            if (self)
                self->updateWindowControls();
        });
    }
}

bool VelHomeViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Only moves and resizes of the top-level window cause a recheck, and every event is still
    // passed on.
    if (watched == window() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        updateWindowControls();
    return QWidget::eventFilter(watched, event);
}

bool VelHomeViewController::decoratedByWindowManager(const QWidget *window)
{
    // A decorated window has a frame around its client area; without a
    // window manager (or with a frameless one) the two are the same. The
    // margins are the platform window's own, read as they are now: the
    // widget's copy is only renewed when the window moves or resizes, and a
    // frame put around a window at the place it asked for (a restored
    // frame) does neither.
    if (!window || !window->isVisible())
        return false;
    const QWindow *handle = window->windowHandle();
    // A window with no platform handle, or with all-zero frame margins, counts as undecorated.
    return handle && !handle->frameMargins().isNull();
}

std::optional<bool> &VelHomeViewController::minimizesForTesting()
{
    static std::optional<bool> value;
    return value;
}

bool VelHomeViewController::windowManagerMinimizes()
{
    // A value set for testing takes precedence over the desktop session's answer.
    if (minimizesForTesting())
        return *minimizesForTesting();
    return DesktopSession::current().canMinimize();
}

bool VelHomeViewController::desktopFramesWindows()
{
    // GNOME frames every window of an X client (the app's, through
    // XWayland) with its title bar and buttons, the desktop's own look: the
    // app's buttons never show beside them, not even for the moment before
    // the frame arrives.
    const DesktopSession &session = DesktopSession::current();
    // All three conditions must hold: a Wayland session, the app running through XWayland, and a
    // GNOME desktop.
    return session.kind == DesktopSession::Kind::Wayland && session.appOnXWayland && session.isGnome();
}

void VelHomeViewController::updateWindowControls()
{
    // The view's own buttons are shown only when the desktop does not frame windows and no
    // window-manager frame is currently present.
    showOwnWindowControls(!desktopFramesWindows() && !decoratedByWindowManager(window()));
}

void VelHomeViewController::showOwnWindowControls(bool show)
{
    // One set of window controls: the title bar's when there is one.
    if (ui->minButton->isVisibleTo(this) == show && ui->closeButton->isVisibleTo(this) == show)
        return;
    ui->minButton->setVisible(show);
    ui->closeButton->setVisible(show);
}

void VelHomeViewController::viewWillAppear()
{
    // The feed is read without blocking; the mouse is ignored only while the
    // feed explicitly says this build is under review.
    QPointer<VelHomeViewController> self(this);
    CheckUpdateInfo::sharedManager().checkVersion([self](bool underReview) {
        // The result is dropped if the view has been deleted before the check answers.
        if (!self)
            return;
        if (underReview) {
            velLog(QStringLiteral("正在审核，不加载读取HID设备。"));
        } else if (deviceWatcherStarter()) {
            deviceWatcherStarter()();
        }
        emit self->reviewFeedChecked(underReview);
    });
}

void VelHomeViewController::checkNewVersionAction()
{
    // The update check's result is not used here.
    checkUpdateUtil::sharedcheckUpdateUtil().checkVersionCallback([](bool) {});
}

void VelHomeViewController::showWindow(QWidget *window)
{
    // Show, raise and activate together also bring a window that is already open to the front.
    window->show();
    window->raise();
    window->activateWindow();
}

void VelHomeViewController::headImgButtonAction()
{
    // A stored user opens the user center; without one, the login window opens.
    if (VelUserInfoData::sharedVelUserInfoData().userInfoItem())
        showWindow(userCenterWindow());
    else
        showWindow(loginWindow());
}

VelUserLoginWindow *VelHomeViewController::loginWindow()
{
    // Each child window is created on first request and then reused until this view is destroyed,
    // so it keeps its state between openings.
    if (!m_loginWindow)
        m_loginWindow = new VelUserLoginWindow;
    return m_loginWindow;
}

VelUserCenterWindow *VelHomeViewController::userCenterWindow()
{
    if (!m_userCenterWindow)
        m_userCenterWindow = new VelUserCenterWindow;
    return m_userCenterWindow;
}

VelFeedbackWindow *VelHomeViewController::feedbackWindow()
{
    if (!m_feedbackWindow)
        m_feedbackWindow = new VelFeedbackWindow;
    return m_feedbackWindow;
}

VelAppSettingWindow *VelHomeViewController::settingWindow()
{
    if (!m_settingWindow)
        m_settingWindow = new VelAppSettingWindow;
    return m_settingWindow;
}

VelAboutUSWindow *VelHomeViewController::aboutUSWindow()
{
    if (!m_aboutUSWindow)
        m_aboutUSWindow = new VelAboutUSWindow;
    return m_aboutUSWindow;
}

VelYindaoWindows *VelHomeViewController::yindaoWindow()
{
    if (!m_yindaoWindow)
        m_yindaoWindow = new VelYindaoWindows;
    return m_yindaoWindow;
}
