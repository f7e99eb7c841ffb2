// With the English interface, no window, panel, alert or HUD state shows a
// Chinese character or full-width punctuation: every text a user can read is
// taken from the widgets themselves (titles, labels, buttons, fields, lists)
// and searched. Recorded user content is English here, so whatever is found
// is the app's own text.
#include "WindowTestSupport.h"

#include "cloud/checkUpdateUtil.h"
#include "overlays/VelMagnifierInstructionsWindow.h"
#include "overlays/VelRecordViewShow.h"
#include "overlays/VelSpeechViewShow.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelSanboxFileManager.h"
#include "settings/VelUserInfoData.h"
#include "ui/VelAboutUSWindow.h"
#include "ui/VelAppSettingWindow.h"
#include "ui/VelSpeechModelsPanel.h"
#include "ui/VelCheckUpdateWindow.h"
#include "ui/VelFeedbackWindow.h"
#include "ui/VelHomeViewController.h"
#include "ui/VelUserCenterWindow.h"
#include "ui/VelUserLoginWindow.h"
#include "ui/VelYindaoWindows.h"
#include "ui_VelHomeViewController.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "voice/VelTextHistory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTextEdit>

#include <functional>

namespace {

// CJK ideographs and the CJK and full-width punctuation blocks.
const QRegularExpression kCjk(QStringLiteral("[\\x{3000}-\\x{303F}\\x{3400}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));

// Every text of the window and its children that shows on screen.
QStringList readableTexts(QWidget *root)
{
    QStringList texts {QStringLiteral("title: ") + root->windowTitle()};
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        if (widget != root && !widget->isVisibleTo(root))
            continue;
        const QString name = widget->objectName() + QStringLiteral(": ");
        if (!widget->toolTip().isEmpty())
            texts << name + widget->toolTip();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << name + label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << name + button->text();
        else if (auto *line = qobject_cast<QLineEdit *>(widget))
            texts << name + line->text() << name + line->placeholderText();
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
            texts << name + plain->placeholderText();
        else if (auto *rich = qobject_cast<QTextEdit *>(widget))
            texts << name + rich->toPlainText() << name + rich->placeholderText();
        else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                texts << name + combo->itemText(i);
        } else if (auto *table = qobject_cast<QTableWidget *>(widget)) {
            for (int column = 0; column < table->columnCount(); ++column) {
                if (QTableWidgetItem *header = table->horizontalHeaderItem(column))
                    texts << name + header->text();
            }
        }
    }
    return texts;
}

QStringList withCjk(const QStringList &texts)
{
    QStringList found;
    for (const QString &text : texts) {
        if (text.contains(kCjk))
            found << text;
    }
    return found;
}

} // namespace

class tst_english_interface : public QObject
{
    Q_OBJECT

    WindowTestEnvironment m_env;
    std::unique_ptr<VelHomeViewController> m_home;
    std::unique_ptr<VelUserLoginWindow> m_login;
    std::unique_ptr<VelUserCenterWindow> m_centre;
    std::unique_ptr<VelFeedbackWindow> m_feedback;
    std::unique_ptr<VelMagnifierInstructionsWindow> m_magnifier;
    std::unique_ptr<QLabel> m_title; // stands for a new recording's title
    // Shows one state and returns the window to read.
    QMap<QString, std::function<QWidget *()>> m_states;

    void addState(const QString &name, std::function<QWidget *()> show)
    {
        m_states.insert(name, std::move(show));
        QTest::newRow(qPrintable(name)) << name;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_env.start());
        const QJsonObject release {{"version", "9.0.0"},
            {"url", "https://downloads.example.com/travik-vazade.deb"}, {"contents", "1. Faster typing"},
            {"is_mandatory", false}};
        m_env.admin("POST", QStringLiteral("/admin/update"), QJsonDocument(release).toJson());
        VelCheckUpdateWindow::installAsPresenter();
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(1);
        VelNotificationCenter::defaultCenter().post(
            QString::fromLatin1(VelNotification::kNotiChangeUILanguage));

        VelUserInfoItem user;
        user.userid = QStringLiteral("1");
        user.name = QStringLiteral("13800138000");
        user.nick_name = QStringLiteral("Li Lei");
        VelUserInfoData::sharedVelUserInfoData().setUserInfoItem(user);
        const QJsonObject record {{"userid", "1"}, {"recordTitle", "Weekly meeting"},
            {"filename", "meeting.wav"}, {"duration", "754"}, {"content", "We ship on Monday."}};
        m_env.admin("POST", QStringLiteral("/api/editiorSaveRecord"), QJsonDocument(record).toJson());
        VelMouseInfoItem &mouse = VelUserInfoData::sharedVelUserInfoData().mouseInfoItem();
        mouse.setSn(QStringLiteral("TV2026A0042"));
        mouse.setPower(76);
        VelHomeViewController::setDeviceWatcherStarterForTesting([] {});
        m_home = std::make_unique<VelHomeViewController>();
        VelNotificationCenter::defaultCenter().post(
            QString::fromLatin1(VelNotification::HadDeviceSnInfoNotification));
        m_login = std::make_unique<VelUserLoginWindow>();
        m_centre = std::make_unique<VelUserCenterWindow>();
        m_feedback = std::make_unique<VelFeedbackWindow>();
    }

    void noChineseText_data()
    {
        QTest::addColumn<QString>("state");
        static const char *panels[] = {"recording", "captions", "M key", "recordings", "recent texts"};
        for (int row = 0; row < 5; ++row) {
            addState(QStringLiteral("home: %1").arg(QLatin1String(panels[row])), [this, row] {
                m_home->selectLeftMenuRow(row);
                if (row == 3) {
                    QSignalSpy reloaded(m_home.get(), &VelHomeViewController::recordsReloaded);
                    m_home->httpGetRecords();
                    reloaded.wait(5000);
                }
                return m_home.get();
            });
        }
        addState(QStringLiteral("home: recent texts, one of each outcome"), [this] {
            VelTextHistory &history = VelTextHistory::sharedVelTextHistory();
            history.setEnabled(true);
            for (int outcome = 0; outcome <= int(VelTextHistory::Outcome::NotOpened); ++outcome)
                history.add(VelTextHistory::Kind(outcome % 3), VelTextHistory::Outcome(outcome),
                    QStringLiteral("dictated text"));
            m_home->selectLeftMenuRow(4);
            return m_home.get();
        });
        addState(QStringLiteral("home: recent texts, switched off"), [this] {
            VelTextHistory::sharedVelTextHistory().setEnabled(false);
            m_home->selectLeftMenuRow(4);
            return m_home.get();
        });
        addState(QStringLiteral("home: more menu"), [this] {
            m_home->view()->moreButton->click();
            return m_home.get();
        });
        addState(QStringLiteral("home: delete prompt"), [this]() -> QWidget * {
            m_home->view()->moreFunctionView->hide();
            m_home->selectLeftMenuRow(3);
            if (m_home->myRecordsList().isEmpty())
                return nullptr;
            m_home->doDeleteVoiceCommand(m_home->myRecordsList().first().recordId);
            QMessageBox *box = nullptr;
            (void)QTest::qWaitFor([&] { return (box = shownAlert(m_home.get())) != nullptr; }, 5000);
            return box;
        });
        addState(QStringLiteral("home: recordings, logged out"), [this]() -> QWidget * {
            const std::optional<VelUserInfoItem> user
                = VelUserInfoData::sharedVelUserInfoData().userInfoItem();
            VelUserInfoData::sharedVelUserInfoData().setUserInfoItem(std::nullopt);
            VelNotificationCenter::defaultCenter().post(
                QString::fromLatin1(VelNotification::HadUserInfoNotifation));
            m_home->selectLeftMenuRow(3);
            auto *hint = m_home->findChild<QPushButton *>(QStringLiteral("recordsLoginHint"));
            // The panel says how to fill its empty list.
            const bool shown = QTest::qWaitFor([hint] { return hint && hint->isVisible(); }, 5000);
            VelUserInfoData::sharedVelUserInfoData().setUserInfoItem(user);
            return shown ? static_cast<QWidget *>(m_home.get()) : nullptr;
        });
        addState(QStringLiteral("settings"), [this] { return m_home->settingWindow(); });
        addState(QStringLiteral("settings: checked, up to date"), [this] {
            const QJsonObject older {{"version", "0.0.1"}, {"url", "https://downloads.example.com/old.deb"},
                {"contents", "old"}, {"is_mandatory", false}};
            m_env.admin("POST", QStringLiteral("/admin/update"), QJsonDocument(older).toJson());
            VelAppSettingWindow *settings = m_home->settingWindow();
            auto *button = settings->findChild<QPushButton *>(QStringLiteral("checkupdateButton"));
            settings->checkNewVersionAction();
            (void)QTest::qWaitFor(
                [button] { return button->text() != QStringLiteral("Checking..."); }, 10000);
            return settings;
        });
        addState(QStringLiteral("speech recognition"), [this] {
            return static_cast<QWidget *>(m_home->settingWindow()->showSpeechModels());
        });
        addState(QStringLiteral("about"), [this] { return m_home->aboutUSWindow(); });
        addState(QStringLiteral("guide"), [this] { return m_home->yindaoWindow(); });
        addState(QStringLiteral("login"), [this] { return m_login.get(); });
        addState(QStringLiteral("user centre"), [this] { return m_centre.get(); });
        addState(QStringLiteral("feedback"), [this] { return m_feedback.get(); });
        addState(QStringLiteral("update"), [this] {
            const QJsonObject release {{"version", "9.0.0"},
                {"url", "https://downloads.example.com/travik-vazade.deb"}, {"contents", "1. Faster typing"},
                {"is_mandatory", false}};
            m_env.admin("POST", QStringLiteral("/admin/update"), QJsonDocument(release).toJson());
            bool checked = false;
            checkUpdateUtil::sharedcheckUpdateUtil().checkVersionCallback(
                [&checked](bool) { checked = true; });
            (void)QTest::qWaitFor([&checked] { return checked; }, 10000);
            return VelCheckUpdateWindow::sharedWindow();
        });
        addState(QStringLiteral("magnifier instructions"), [this] {
            m_magnifier = std::make_unique<VelMagnifierInstructionsWindow>(nullptr);
            return m_magnifier.get();
        });
        // The HUD texts the voice keys show.
        const QStringList hudKeys {QStringLiteral("语音打字..."), QStringLiteral("语音搜索..."),
            QStringLiteral("语音翻译..."), QStringLiteral("处理中..."), QStringLiteral("操作太快了"),
            QStringLiteral("操作太快啦！"), QStringLiteral("请更新客户端"), QStringLiteral("打开失败"),
            QStringLiteral("没有中文识别模型：请在设置中下载模型"),
            QStringLiteral("已复制到剪贴板，请按 Ctrl+V 粘贴"),
            QStringLiteral("粘贴失败，文字在“最近的文字”中"), QStringLiteral("粘贴失败")};
        for (const QString &key : hudKeys) {
            addState(QStringLiteral("speech HUD: ") + key, [key] {
                VelSpeechViewShow::sharedVelSpeechViewShow().showSpeechView(
                    RakLocalizedString::rakAppLocalizedString(key), 133, 0);
                return VelSpeechViewShow::sharedVelSpeechViewShow().window();
            });
        }
        for (const QString &key : {QStringLiteral("开始录音..."), QStringLiteral("处理中...")}) {
            addState(QStringLiteral("recording HUD: ") + key, [key] {
                VelRecordViewShow::sharedVelRecordViewShow().showSpeechView(
                    RakLocalizedString::rakAppLocalizedString(key), 116, 0);
                return VelRecordViewShow::sharedVelRecordViewShow().window();
            });
        }
        // What names a new recording.
        for (const QString &key : {QStringLiteral("录音"), QStringLiteral("字幕")}) {
            addState(QStringLiteral("new recording's title: ") + key, [this, key] {
                m_title = std::make_unique<QLabel>();
                m_title->setWindowTitle(
                    QStringLiteral("20261213041814 ") + RakLocalizedString::rakAppLocalizedString(key));
                return m_title.get();
            });
        }
    }
    void noChineseText()
    {
        QFETCH(QString, state);
        QWidget *window = m_states.value(state)();
        QVERIFY2(window, "the state could not be shown");
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QStringList found = withCjk(readableTexts(window));
        if (auto *box = qobject_cast<QMessageBox *>(window))
            box->reject();
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral(" | "))));
    }
};

QTEST_MAIN(tst_english_interface)
#include "tst_english_interface.moc"
