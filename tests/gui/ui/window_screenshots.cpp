// Renders the login, user-centre, update and feedback windows in both
// interface languages into PNG files (docs/screenshots/ in the tree):
//   xvfb-run -a build/tests/gui/ui/window_screenshots docs/screenshots
// The update window shows a release published on a local service.

#include "WindowTestSupport.h"

#include "cloud/checkUpdateUtil.h"
#include "settings/VelUserInfoData.h"
#include "ui/VelCheckUpdateWindow.h"
#include "ui/VelFeedbackWindow.h"
#include "ui/VelUserCenterWindow.h"
#include "ui/VelUserLoginWindow.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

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

    VelUserLoginWindow login;
    VelUserCenterWindow centre;
    VelFeedbackWindow feedback;
    bool ok = true;
    for (const int language : {0, 1}) {
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(language);
        VelNotificationCenter::defaultCenter().post(
            QString::fromLatin1(VelNotification::kNotiChangeUILanguage));
        const QString suffix = language == 0 ? QStringLiteral("-zh") : QStringLiteral("-en");
        ok &= save(&login, folder, QStringLiteral("login") + suffix);
        ok &= save(&centre, folder, QStringLiteral("user-centre") + suffix);
        ok &= save(VelCheckUpdateWindow::sharedWindow(), folder, QStringLiteral("update") + suffix);
        ok &= save(&feedback, folder, QStringLiteral("feedback") + suffix);
    }
    return ok ? 0 : 1;
}
