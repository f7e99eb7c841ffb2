#include "VelAppSettingWindow.h"

#include "ui_VelAppSettingWindow.h"

#include "cloud/checkUpdateUtil.h"
#include "platform/VelUserDefaults.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLanguageManager.h"
#include "settings/VelLangugeMKey.h"
#include "settings/VelUserInfoData.h"
#include "speech/VelModelDownloads.h"
#include "ui/VelSpeechModelsPanel.h"
#include "ui/VelWindowAlert.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "voice/VelTextHistory.h"

#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>

#include "VelBuildConstants.h"

namespace {
int g_titleResetMs = 2000;
}

void VelAppSettingWindow::setTitleResetMsForTesting(int ms)
{
    g_titleResetMs = ms;
}

VelAppSettingWindow::VelAppSettingWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::VelAppSettingWindow>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, false);
    init_uidata();
    ui->appversionLabel->setText(QStringLiteral("%1 (%2)").arg(
        QString::fromLatin1(VelBuild::kShortVersion), QString::fromLatin1(VelBuild::kBuildNumber)));
    // What the desktop really has, not what was last asked for.
    showStartAtLogin(VelUserInfoData::sharedVelUserInfoData().isStartAtLogin());
    ui->checkupdateButton->setText(RakLocalizedString::rakAppLocalizedString(QStringLiteral("检查更新")));
    connect(ui->starupSwitch, &QPushButton::clicked, this, &VelAppSettingWindow::starupSwitchAction);
    connect(ui->textHistorySwitch, &QPushButton::clicked, this, [this](bool on) {
        VelTextHistory::sharedVelTextHistory().setEnabled(on);
        showSwitch(ui->textHistorySwitch, on);
    });
    connect(ui->restoreClipboardSwitch, &QPushButton::clicked, this, [this](bool on) {
        VelUserDefaults::standardUserDefaults().setBool(on, QString::fromLatin1(kRestoreClipboardKey));
        showSwitch(ui->restoreClipboardSwitch, on);
    });
    connect(ui->checkupdateButton, &QPushButton::clicked, this, [this] {
        // A manual check shows any newer version, also one the user chose to skip.
        checkUpdateUtil::sharedcheckUpdateUtil().setNoRemindVersion(QString());
        checkNewVersionAction();
    });
    connect(ui->speechModelsButton, &QPushButton::clicked, this, [this] { showSpeechModels(); });
    connect(ui->uiLanguageButton, &QComboBox::activated, this, &VelAppSettingWindow::uiLanguageAction);
    connect(ui->searchEngineButton, &QComboBox::activated, this, [](int index) {
        if (index >= 0)
            VelLangugeMKey::sharedVelLangugeMKey().setIndexOfSearch(quint64(index));
    });
    // The language is changed here, but this window follows the notification
    // too, so that it never shows the old language whoever changed it.
    VelNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), this, [this] { init_uidata(); });
}

VelAppSettingWindow::~VelAppSettingWindow() = default;

void VelAppSettingWindow::init_uidata()
{
    VelLanguageManager &languages = VelLanguageManager::sharedVelLanguageManager();
    {
        const QSignalBlocker blocker(ui->uiLanguageButton);
        ui->uiLanguageButton->clear();
        ui->uiLanguageButton->addItems(languages.readUiLanguageNameList());
        ui->uiLanguageButton->setCurrentIndex(int(languages.uiLanguageIndex()));
    }
    {
        // Named in the current language; the default follows it too.
        const VelLangugeMKey &mkey = VelLangugeMKey::sharedVelLangugeMKey();
        const QSignalBlocker blocker(ui->searchEngineButton);
        ui->searchEngineButton->clear();
        ui->searchEngineButton->addItems(mkey.readSearchEngineNameList());
        ui->searchEngineButton->setCurrentIndex(int(mkey.indexOfSearch()));
    }
    const auto text
        = [](const char *key) { return RakLocalizedString::rakAppLocalizedString(QString::fromUtf8(key)); };
    setWindowTitle(text("软件设置"));
    ui->settingTitleLb->setText(text("软件设置"));
    ui->kaiJiLb->setText(text("开机启动"));
    ui->jiemianLb->setText(text("界面语言"));
    ui->searchEngineLb->setText(text("搜索引擎"));
    ui->textHistoryLb->setText(text("保存最近的文字"));
    ui->restoreClipboardLb->setText(text("粘贴后恢复剪贴板"));
    showSwitch(ui->textHistorySwitch, VelTextHistory::sharedVelTextHistory().isEnabled());
    showSwitch(ui->restoreClipboardSwitch,
        VelUserDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(kRestoreClipboardKey)));
    ui->speechModelsLb->setText(text("语音识别"));
    ui->speechModelsButton->setText(text("模型…"));
    ui->speechModelsButton->setAccessibleName(text("语音识别模型"));
    ui->softTitleLb->setText(text("软件版本"));
    ui->appVersionLb->setText(text("当前版本"));
    if (!ui->checkupdateButton->property("checking").toBool())
        ui->checkupdateButton->setText(text("检查更新"));
}

VelSpeechModelsPanel *VelAppSettingWindow::showSpeechModels()
{
    if (!m_speechModels) {
        m_speechModels = new VelSpeechModelsPanel(VelModelDownloads::sharedVelModelDownloads(), this);
        m_speechModels->setWindowFlag(Qt::Window);
        m_speechModels->setAttribute(Qt::WA_QuitOnClose, false);
    }
    m_speechModels->reloadInstalled();
    m_speechModels->show();
    m_speechModels->raise();
    m_speechModels->activateWindow();
    return m_speechModels;
}

void VelAppSettingWindow::showStartAtLogin(bool on)
{
    showSwitch(ui->starupSwitch, on);
}

void VelAppSettingWindow::showSwitch(QPushButton *button, bool on)
{
    button->setChecked(on);
    button->setIcon(QIcon(on ? QStringLiteral(":/images/Switch_开") : QStringLiteral(":/images/Switch_关")));
}

void VelAppSettingWindow::starupSwitchAction()
{
    VelUserInfoData &settings = VelUserInfoData::sharedVelUserInfoData();
    const bool wanted = ui->starupSwitch->isChecked();
    settings.setBootUpSwitch(wanted);
    // The desktop may refuse: the switch and the stored setting follow what
    // it did, so that the next attempt is made again.
    const bool real = settings.isStartAtLogin();
    if (real != wanted)
        settings.setBootUpSwitch(real);
    showStartAtLogin(real);
}

void VelAppSettingWindow::uiLanguageAction(int index)
{
    velLog(QStringLiteral("ui语言设置:%1").arg(ui->uiLanguageButton->itemText(index)));
    VelLanguageManager &languages = VelLanguageManager::sharedVelLanguageManager();
    if (index < 0 || quint64(index) == languages.uiLanguageIndex())
        return;
    languages.setUiLanguageIndex(quint64(index));
    languages.shouldRefreshData();
    init_uidata();
    VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::kNotiChangeUILanguage));
}

void VelAppSettingWindow::checkNewVersionAction()
{
    QPushButton *button = ui->checkupdateButton;
    button->setText(RakLocalizedString::rakAppLocalizedString(QStringLiteral("检查中..")));
    button->setProperty("checking", true);
    QPointer<VelAppSettingWindow> self(this);
    checkUpdateUtil::sharedcheckUpdateUtil().checkVersionCallback([self](bool newer) {
        if (!self)
            return;
        QPushButton *button = self->ui->checkupdateButton;
        button->setText(RakLocalizedString::rakAppLocalizedString(
            newer ? QStringLiteral("有新版本") : QStringLiteral("已是最新版本")));
        QTimer::singleShot(g_titleResetMs, self, [self] {
            if (!self)
                return;
            self->ui->checkupdateButton->setProperty("checking", false);
            self->ui->checkupdateButton->setText(
                RakLocalizedString::rakAppLocalizedString(QStringLiteral("检查更新")));
        });
    });
}

void VelAppSettingWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        VelWindowAlert::centreOnMainWindow(this);
    }
}
