// Renders the home view (each panel), the settings, about and guide windows
// and the login, user-centre, update and feedback windows in both
// interface languages into PNG files (docs/screenshots/ in the tree):
//   xvfb-run -a build/tests/gui/ui/window_screenshots docs/screenshots
// The update window shows a release published on a local service.

#include "WindowTestSupport.h"

#include "cloud/checkUpdateUtil.h"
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

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <cstdio>

namespace {

bool save(QWidget *window, const QString &folder, const QString &name)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    QTest::qWait(100); // let the layout settle before the grab
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    const bool saved = window->grab().save(path, "PNG", 9);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(folder);

    WindowTestEnvironment env;
    if (!env.start()) {
        std::fprintf(stderr, "the local service did not start\n");
        return 1;
    }
    const QJsonObject release {{"version", "1.2.0"},
        {"url", "https://downloads.example.com/travik-vazade.deb"},
        {"contents", "1. 语音输入更快\n2. Live captions follow the chosen language\n3. 修复若干问题"},
        {"is_mandatory", false}};
    env.admin("POST", QStringLiteral("/admin/update"), QJsonDocument(release).toJson());
    VelCheckUpdateWindow::installAsPresenter();
    bool checked = false;
    checkUpdateUtil::sharedcheckUpdateUtil().checkVersionCallback([&checked](bool) { checked = true; });
    if (!QTest::qWaitFor([&checked] { return checked; }, 10000))
        std::fprintf(stderr, "no answer from the update check\n");

    VelUserInfoItem user;
    user.userid = QStringLiteral("1");
    user.name = QStringLiteral("13800138000");
    user.nick_name = QStringLiteral("李雷");
    VelUserInfoData::sharedVelUserInfoData().setUserInfoItem(user);

    // A few recordings of this user, one of them shared, for the records panel.
    const QList<QJsonObject> records {
        {{"userid", "1"}, {"recordTitle", "周会纪要"}, {"filename", "meeting.wav"}, {"duration", "754"},
            {"content", "下周一发布新版本，测试组周五前完成回归。"},
            {"attr1", "http://127.0.0.1/meeting.wav"}},
        {{"userid", "1"}, {"recordTitle", "Product demo"}, {"filename", "demo.wav"}, {"duration", "59"},
            {"content", "Hold the caption key to start live captions."},
            {"translatedText", "按住字幕键开始实时字幕。"}}};
    for (const QJsonObject &record : records)
        env.admin("POST", QStringLiteral("/api/editiorSaveRecord"), QJsonDocument(record).toJson());
    const QString recordings = env.dir.filePath(QStringLiteral("recordings"));
    QDir().mkpath(recordings);
    if (!QFile(QDir(recordings).filePath(QStringLiteral("meeting.wav"))).open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write the sample recording in %s\n", qPrintable(recordings));
        return 1;
    }
    VelSanboxFileManager::sharedManager().setRecordingsDirectory(recordings);
    VelMouseInfoItem &mouse = VelUserInfoData::sharedVelUserInfoData().mouseInfoItem();
    mouse.setSn(QStringLiteral("TV2026A0042"));
    mouse.setPower(76);
    VelHomeViewController::setDeviceWatcherStarterForTesting([] {});
    VelHomeViewController home;
    VelNotificationCenter::defaultCenter().post(
        QString::fromLatin1(VelNotification::HadDeviceSnInfoNotification));
    VelTextHistory &history = VelTextHistory::sharedVelTextHistory();
    history.clear();
    history.add(
        VelTextHistory::Kind::Search, VelTextHistory::Outcome::Opened, QStringLiteral("weather tomorrow"));
    history.add(VelTextHistory::Kind::Translation, VelTextHistory::Outcome::OnClipboard,
        QStringLiteral("Good morning"));
    history.add(VelTextHistory::Kind::Typing, VelTextHistory::Outcome::Pasted,
        QStringLiteral("Please send the slides before the meeting."));
    history.add(
        VelTextHistory::Kind::Typing, VelTextHistory::Outcome::Failed, QStringLiteral("会议推迟到下午三点"));

    VelUserLoginWindow login;
    VelUserCenterWindow centre;
    VelFeedbackWindow feedback;
    bool ok = true;
    for (const int language : {0, 1}) {
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(language);
        VelNotificationCenter::defaultCenter().post(
            QString::fromLatin1(VelNotification::kNotiChangeUILanguage));
        const QString suffix = language == 0 ? QStringLiteral("-zh") : QStringLiteral("-en");
        static const char *panels[]
            = {"home-recording", "home-captions", "home-mkey", "home-records", "home-recent-texts"};
        for (int row = 0; row < 5; ++row) {
            home.selectLeftMenuRow(row);
            if (row == 3) {
                QSignalSpy reloaded(&home, &VelHomeViewController::recordsReloaded);
                home.httpGetRecords();
                reloaded.wait(5000);
            }
            ok &= save(&home, folder, QString::fromLatin1(panels[row]) + suffix);
        }
        home.view()->moreButton->click();
        ok &= save(&home, folder, QStringLiteral("home-more") + suffix);
        home.view()->moreFunctionView->hide();
        {
            QSignalSpy shared(&home, &VelHomeViewController::shareFinished);
            home.doShareAction(home.myRecordsList().last().recordId);
            shared.wait(5000);
            ok &= save(&home, folder, QStringLiteral("home-share") + suffix);
            home.view()->QRCodeView->hide();
        }
        ok &= save(home.settingWindow(), folder, QStringLiteral("settings") + suffix);
        ok &= save(home.settingWindow()->showSpeechModels(), folder, QStringLiteral("speech-models") + suffix);
        ok &= save(home.aboutUSWindow(), folder, QStringLiteral("about") + suffix);
        ok &= save(home.yindaoWindow(), folder, QStringLiteral("guide") + suffix);
        ok &= save(&login, folder, QStringLiteral("login") + suffix);
        ok &= save(&centre, folder, QStringLiteral("user-centre") + suffix);
        ok &= save(VelCheckUpdateWindow::sharedWindow(), folder, QStringLiteral("update") + suffix);
        ok &= save(&feedback, folder, QStringLiteral("feedback") + suffix);
    }
    return ok ? 0 : 1;
}
