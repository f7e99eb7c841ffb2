// The login window and the user centre driven like a user would, against the
// local service: registration, password and code login and password reset by
// phone and by e-mail, with the codes read from the service's admin route.

#include "WindowTestSupport.h"

#include "cloud/VelUserNetworkViewModel.h"
#include "settings/VelUserInfoData.h"
#include "ui/VelHomeViewController.h"
#include "ui/VelUserCenterWindow.h"
#include "ui/VelUserLoginWindow.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

namespace {

// An empty subclass, so the restart test can build an object separate from the shared instance and
// check what a newly built one reads back after the defaults are reloaded.
struct RestartedUserInfoData : VelUserInfoData {
};

// The shared user data that the windows read and write; init resets its user and account name
// before each test, so every test starts logged out and with nothing to pre-fill.
VelUserInfoData &userData()
{
    return VelUserInfoData::sharedVelUserInfoData();
}

} // namespace

// One local service runs for the whole run, and Qt Test runs the slots in declaration order, so
// accounts created by earlier tests stay on the service; loginSurvivesRestart logs in with the
// password set by phoneAccountLifecycle.
class tst_VelUserLoginWindow : public QObject
{
    Q_OBJECT

    WindowTestEnvironment m_env;
    // Every URL the network view model asks for, recorded by the observer installed in
    // initTestCase; an empty list after an action shows that nothing reached the service. Cleared
    // in init.
    QStringList m_sent;
    // Counts HadUserInfoNotifation posts over the whole run and is never reset, so tests compare
    // it with a value saved just before the action.
    int m_userNotifications = 0;

    // Looks a widget up by object name; the result is null if no child of type T has that name.
    template<typename T = QLineEdit> static T *child(QWidget *window, const char *name)
    {
        return window->findChild<T *>(QString::fromLatin1(name));
    }
    // Sets the text directly rather than typing it, so no key events reach the field.
    static void setText(QWidget *window, const char *name, const QString &text)
    {
        child(window, name)->setText(text);
    }
    static void click(QWidget *window, const char *name)
    {
        QPushButton *button = child<QPushButton>(window, name);
        QVERIFY2(button, name);
        // A code button may still be counting down from an earlier request.
        QVERIFY2(
            QTest::qWaitFor([button] { return button->isVisible() && button->isEnabled(); }, 5000), name);
        // Clicks the middle of the button, as a user would.
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static void showWindow(QWidget *window)
    {
        window->show();
        // Waits until the window is on screen, so later clicks and key presses reach its widgets.
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    // Asks for a code and returns the one the service "sent".
    QString requestCode(QWidget *window, const char *button, const QString &target)
    {
        click(window, button);
        const QString alert = answerAlert(window);
        // Any other alert, such as a refusal or a send limit, is returned with an "alert: "
        // prefix, so a following size check on the code fails and shows the alert text.
        if (alert != QStringLiteral("验证码已发送"))
            return QStringLiteral("alert: ") + alert;
        // The service records each code it issues per target, and this reads back the latest one
        // for the phone number or address.
        return m_env.service.lastCode(target);
    }

    // Logs out through a user centre that is never shown, by calling its logout action directly,
    // then checks that no user is left.
    void logout()
    {
        VelUserCenterWindow centre;
        centre.logoutActio();
        QVERIFY(!userData().userInfoItem());
    }

private slots:
    void initTestCase()
    {
        // If the service does not start, its captured output becomes the failure message.
        QVERIFY2(m_env.start(), m_env.service.output().constData());
        // Countdowns tick every 2 ms, so a code button frees itself almost at once and click can
        // wait for it.
        VelUserLoginWindow::setCountdownTickMsForTesting(2);
        // The observer captures this test object.
        VelUserNetworkViewModel::setRequestObserverForTesting([this](const QString &url) { m_sent << url; });
        // Counts each user-info notification, the signal that a login or registration succeeded.
        VelNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelNotification::HadUserInfoNotifation), this,
            [this] { ++m_userNotifications; });
    }

    void cleanupTestCase()
    {
        // The observer is removed before the service stops, so no later request calls into the
        // test object.
        VelUserNetworkViewModel::setRequestObserverForTesting({});
        m_env.service.stop();
    }

    void init()
    {
        m_sent.clear();
        userData().setUserInfoItem(std::nullopt);
        userData().setAccoutName(QString());
    }

    // Every refused input shows its message and sends nothing.
    void checksRefuseBeforeSending_data()
    {
        // "registerWithEmailBtn" sits inside the registration panel, so the test opens that panel
        // first.
        QTest::addColumn<QString>("panel"); // tab or registration button clicked first
        QTest::addColumn<QStringList>("fields"); // name=value pairs
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("alert");

        const QString login = QStringLiteral("LoginBtn");
        const QString reg = QStringLiteral("RegisterButton");
        // Ten digits, twelve digits and a leading 2 are refused, while an 11-digit number starting
        // with 1, as in the following rows, gets as far as the password check.
        QTest::newRow("10 digits") << "" << QStringList {"userNameTF=1380013800", "userPasswordTF=secret1"}
                                   << login << "请输入正确的手机号码";
        QTest::newRow("12 digits") << "" << QStringList {"userNameTF=138001380001", "userPasswordTF=secret1"}
                                   << login << "请输入正确的手机号码";
        QTest::newRow("starts with 2")
            << "" << QStringList {"userNameTF=23800138000", "userPasswordTF=secret1"} << login
            << "请输入正确的手机号码";
        QTest::newRow("phone, short password")
            << "" << QStringList {"userNameTF=13800138000", "userPasswordTF=12345"} << login
            << "请输入6位数有效密码";
        QTest::newRow("one-letter ending")
            << "" << QStringList {"userNameTF=a@mail.c", "userPasswordTF=secret1"} << login
            << "邮箱地址不正确";
        // The alert for a short password differs by account type: phone-number accounts get one
        // text, e-mail accounts another.
        QTest::newRow("e-mail, short password")
            << "" << QStringList {"userNameTF=a@mail.com", "userPasswordTF=12345"} << login
            << "密码长度不少于6位数";
        QTest::newRow("code login, bad phone")
            << "turnToYanzhengmaLoginBtn"
            << QStringList {"phoneTFOfLogin=2380013800", "yanzhengmaTFOfLogin=1234"} << login
            << "请输入正确的手机号码";
        // SMS codes must be 4 digits; e-mail codes must be 6.
        QTest::newRow("code login, 3-digit code")
            << "turnToYanzhengmaLoginBtn"
            << QStringList {"phoneTFOfLogin=13800138000", "yanzhengmaTFOfLogin=123"} << login
            << "短信验证码长度为4位";
        // Code requests are checked too: a bad number is refused before any request is sent.
        QTest::newRow("login code, bad phone")
            << "turnToYanzhengmaLoginBtn" << QStringList {"phoneTFOfLogin=12"} << "getYanZhengMaButtonOfLogin"
            << "请输入正确的手机号码";
        QTest::newRow("register, 5-digit SMS code")
            << "registerBtn"
            << QStringList {"phoneTFOfRegister=13800138000", "yanzhengmaTFOfRegister=12345",
                   "passwordFirstTF=secret1", "passwordAgainTF=secret1"}
            << reg << "短信验证码长度为4位";
        QTest::newRow("register, short passwords")
            << "registerBtn"
            << QStringList {"phoneTFOfRegister=13800138000", "yanzhengmaTFOfRegister=1234",
                   "passwordFirstTF=12345", "passwordAgainTF=12345"}
            << reg << "密码长度不少于6位数";
        QTest::newRow("register, passwords differ")
            << "registerBtn"
            << QStringList {"phoneTFOfRegister=13800138000", "yanzhengmaTFOfRegister=1234",
                   "passwordFirstTF=secret1", "passwordAgainTF=secret2"}
            << reg << "两次输入密码不一致";
        // The address field is never set, so it stays empty.
        QTest::newRow("register by e-mail, no address")
            << "registerWithEmailBtn"
            << QStringList {"yanzhengmaTFOfRegister=123456", "passwordFirstTF=secret1",
                   "passwordAgainTF=secret1"}
            << reg << "请输入正确的邮箱地址";
        QTest::newRow("register by e-mail, 4-digit code")
            << "registerWithEmailBtn"
            << QStringList {"EmailTFOfRegister=a@mail.com", "yanzhengmaTFOfRegister=1234",
                   "passwordFirstTF=secret1", "passwordAgainTF=secret1"}
            << reg << "邮箱验证码长度为6位";
        QTest::newRow("e-mail code, no @")
            << "registerWithEmailBtn" << QStringList {"EmailTFOfRegister=mail.com"}
            << "getYanZhengMaButtonOfRegister"
            << "请输入正确的邮箱地址";
    }

    // One data row: open the panel, fill the fields, press the button, then expect that row's
    // alert and no request.
    void checksRefuseBeforeSending()
    {
        QFETCH(QString, panel);
        QFETCH(QStringList, fields);
        QFETCH(QString, button);
        QFETCH(QString, alert);

        VelUserLoginWindow window;
        showWindow(&window);
        // The e-mail tab exists only in the registration panel, so that panel is opened first.
        if (panel == QLatin1String("registerWithEmailBtn"))
            click(&window, "registerBtn");
        if (!panel.isEmpty())
            click(&window, panel.toLatin1().constData());
        for (const QString &field : fields)
            setText(&window, field.section(u'=', 0, 0).toLatin1().constData(), field.section(u'=', 1));
        click(&window, button.toLatin1().constData());

        QCOMPARE(answerAlert(&window), alert);
        // An empty list shows the check ran in the window, before any request.
        QCOMPARE(m_sent, QStringList());
    }

    // Return is the main button of the panel shown: both send nothing until
    // the agreement box is ticked.
    void returnActsLikeTheButton_data()
    {
        // Eight rows in all: 2 panels × ticked or not × Return or button.
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<bool>("byReturn");
        QTest::addColumn<bool>("registering");
        for (const bool registering : {false, true})
            for (const bool ticked : {false, true})
                for (const bool byReturn : {false, true})
                    QTest::addRow("%s, %s, %s", registering ? "register" : "login",
                        ticked ? "ticked" : "not ticked", byReturn ? "Return" : "button")
                        << ticked << byReturn << registering;
    }

    // Return in the last field of the panel must do exactly what that panel's main button does,
    // including stopping when the agreement box is unticked.
    void returnActsLikeTheButton()
    {
        QFETCH(bool, ticked);
        QFETCH(bool, byReturn);
        QFETCH(bool, registering);

        VelUserLoginWindow window;
        showWindow(&window);
        QLineEdit *field = nullptr;
        if (registering) {
            click(&window, "registerBtn");
            // The number is never registered and "0000" is never issued, so a request that gets
            // through is still refused by the service.
            setText(&window, "phoneTFOfRegister", QStringLiteral("13900000000"));
            setText(&window, "yanzhengmaTFOfRegister", QStringLiteral("0000"));
            setText(&window, "passwordFirstTF", QStringLiteral("secret1"));
            setText(&window, "passwordAgainTF", QStringLiteral("secret1"));
            field = child(&window, "passwordAgainTF");
        } else {
            setText(&window, "userNameTF", QStringLiteral("13900000000"));
            setText(&window, "userPasswordTF", QStringLiteral("secret1"));
            field = child(&window, "userPasswordTF");
        }
        // The box starts ticked, as the comparison below confirms, so one click unticks it.
        if (!ticked)
            click(&window, "tipBtn");
        QCOMPARE(child<QPushButton>(&window, "tipBtn")->isChecked(), ticked);

        if (byReturn) {
            // Return goes to the focused field, so focus is set first.
            field->setFocus();
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            click(&window, registering ? "RegisterButton" : "LoginBtn");
        }

        // Ticked sends exactly one request; unticked sends none.
        QCOMPARE(m_sent.size(), ticked ? 1 : 0);
        if (ticked) // an unknown number, or a code never issued
            QCOMPARE(answerAlert(&window),
                registering ? QStringLiteral("验证码已失效") : QStringLiteral("账号不存在，请先注册！"));
        // Neither path logs anyone in: the request is either refused or never sent.
        QVERIFY(!userData().userInfoItem());
    }

    // Each step builds on the service state left by the step before it, so the order of steps
    // matters.
    void phoneAccountLifecycle()
    {
        const QString phone = QStringLiteral("13812345678");
        VelUserLoginWindow window;
        showWindow(&window);

        // Register with the code the service "sent".
        click(&window, "registerBtn");
        QCOMPARE(child<QPushButton>(&window, "RegisterButton")->text(), QStringLiteral("注册并登录"));
        setText(&window, "phoneTFOfRegister", phone);
        const QString code = requestCode(&window, "getYanZhengMaButtonOfRegister", phone);
        QCOMPARE(code.size(), 4);
        // The button stays disabled while its countdown runs.
        QVERIFY(!child<QPushButton>(&window, "getYanZhengMaButtonOfRegister")->isEnabled());
        setText(&window, "yanzhengmaTFOfRegister", code);
        setText(&window, "passwordFirstTF", QStringLiteral("secret1"));
        setText(&window, "passwordAgainTF", QStringLiteral("secret1"));
        // Saved just before registering, so the check can ask for exactly one new notification.
        const int notifications = m_userNotifications;
        click(&window, "RegisterButton");
        // The window hides itself after a successful registration; QTRY polls because the reply
        // arrives later.
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(m_userNotifications, notifications + 1);
        QVERIFY(userData().userInfoItem());
        QCOMPARE(userData().userInfoItem()->name, phone);
        QVERIFY(!userData().userInfoItem()->userid.isEmpty());
        QCOMPARE(userData().accoutName(), phone);
        // The window returns to the login panel, so its next showing starts there.
        QVERIFY(!window.isRegisterViewShown());

        // The user centre names the user; logout keeps the account name.
        VelUserCenterWindow centre;
        showWindow(&centre);
        QCOMPARE(child<QLabel>(&centre, "userNameLb")->text(), phone);
        click(&centre, "logoutBtn");
        // Logging out closes the user centre and clears the user, but keeps the account name used
        // to pre-fill the login fields.
        QVERIFY(!centre.isVisible());
        QVERIFY(!userData().userInfoItem());
        QCOMPARE(userData().accoutName(), phone);

        // A second registration of the number is refused at the code request.
        showWindow(&window);
        click(&window, "registerBtn");
        // The same window object is shown again, and its registration phone field still holds the
        // number.
        QCOMPARE(child(&window, "phoneTFOfRegister")->text(), phone);
        click(&window, "getYanZhengMaButtonOfRegister");
        QCOMPARE(answerAlert(&window), QStringLiteral("此账号已存在，请登录！"));
        click(&window, "backBtn");

        // Password login, pre-filled with the account name.
        QCOMPARE(child(&window, "userNameTF")->text(), phone);
        setText(&window, "userPasswordTF", QStringLiteral("wrong-1"));
        click(&window, "LoginBtn");
        QCOMPARE(answerAlert(&window), QStringLiteral("密码错误"));
        setText(&window, "userPasswordTF", QStringLiteral("secret1"));
        click(&window, "LoginBtn");
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(userData().userInfoItem()->name, phone);
        // The password field is cleared after a successful login.
        QVERIFY(child(&window, "userPasswordTF")->text().isEmpty());
        logout();

        // SMS-code login: a wrong code first, then the one sent.
        showWindow(&window);
        click(&window, "turnToYanzhengmaLoginBtn");
        QCOMPARE(child(&window, "phoneTFOfLogin")->text(), phone);
        const QString loginCode = requestCode(&window, "getYanZhengMaButtonOfLogin", phone);
        QCOMPARE(loginCode.size(), 4);
        // Picks a wrong code that cannot match: if the sent code happens to be "0000", "1111" is
        // used instead.
        setText(&window, "yanzhengmaTFOfLogin",
            loginCode == QLatin1String("0000") ? QStringLiteral("1111") : QStringLiteral("0000"));
        click(&window, "LoginBtn");
        QCOMPARE(answerAlert(&window), QStringLiteral("验证码已失效"));
        setText(&window, "yanzhengmaTFOfLogin", loginCode);
        click(&window, "LoginBtn");
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(userData().userInfoItem());
        logout();

        // Reset the forgotten password, then log in with the new one.
        showWindow(&window);
        click(&window, "turnToPasswordLoginBtn");
        click(&window, "forgetPwdBtn");
        // Forgot-password mode reuses the registration panel with a new button title and keeps the
        // phone number already in it.
        QVERIFY(window.findPassword());
        QCOMPARE(child<QPushButton>(&window, "RegisterButton")->text(), QStringLiteral("找回密码"));
        const QString resetCode = requestCode(&window, "getYanZhengMaButtonOfRegister", phone);
        setText(&window, "yanzhengmaTFOfRegister", resetCode);
        setText(&window, "passwordFirstTF", QStringLiteral("newpass1"));
        setText(&window, "passwordAgainTF", QStringLiteral("newpass1"));
        click(&window, "RegisterButton");
        // A reset only changes the password: the window goes back to the login panel and nobody is
        // logged in.
        QCOMPARE(answerAlert(&window), QStringLiteral("密码已经重置，请登录。"));
        QVERIFY(!window.isRegisterViewShown());
        QVERIFY(!userData().userInfoItem());
        setText(&window, "userPasswordTF", QStringLiteral("newpass1"));
        click(&window, "LoginBtn");
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(userData().userInfoItem()->name, phone);
    }

    void emailAccountLifecycle()
    {
        const QString email = QStringLiteral("li.lei+test@mail.example.com");
        // Someone else was logged in, and logs out in the user centre.
        VelUserInfoItem previous;
        previous.userid = QStringLiteral("1");
        previous.name = QStringLiteral("13800000001");
        userData().setUserInfoItem(previous);
        VelUserCenterWindow centre;
        showWindow(&centre);
        QCOMPARE(child<QLabel>(&centre, "userNameLb")->text(), previous.name);
        click(&centre, "logoutBtn");

        VelUserLoginWindow window;
        showWindow(&window);

        click(&window, "registerBtn");
        click(&window, "registerWithEmailBtn");
        setText(&window, "EmailTFOfRegister", email);
        const QString code = requestCode(&window, "getYanZhengMaButtonOfRegister", email);
        // E-mail codes are 6 digits, against 4 for SMS.
        QCOMPARE(code.size(), 6);
        setText(&window, "yanzhengmaTFOfRegister", code);
        setText(&window, "passwordFirstTF", QStringLiteral("secret1"));
        setText(&window, "passwordAgainTF", QStringLiteral("secret1"));
        click(&window, "RegisterButton");
        QTRY_VERIFY(!window.isVisible());
        // The e-mail address becomes the user name.
        QCOMPARE(userData().userInfoItem()->name, email);

        // The user centre follows the new user without being reopened.
        QCOMPARE(child<QLabel>(&centre, "userNameLb")->text(), email);
        showWindow(&centre);
        click(&centre, "logoutBtn");

        // Unknown address, wrong password, then the right one.
        showWindow(&window);
        setText(&window, "userNameTF", QStringLiteral("nobody@mail.example.com"));
        setText(&window, "userPasswordTF", QStringLiteral("secret1"));
        click(&window, "LoginBtn");
        QCOMPARE(answerAlert(&window), QStringLiteral("账号不存在，请先注册！"));
        setText(&window, "userNameTF", email);
        setText(&window, "userPasswordTF", QStringLiteral("wrong-1"));
        click(&window, "LoginBtn");
        QCOMPARE(answerAlert(&window), QStringLiteral("密码错误"));

        // Reset by e-mail: a wrong code, then the one sent; the address
        // becomes the account name and fills both address fields.
        userData().setAccoutName(QString());
        setText(&window, "userNameTF", QString());
        click(&window, "forgetPwdBtn");
        click(&window, "registerWithEmailBtn");
        setText(&window, "EmailTFOfRegister", email);
        const QString resetCode = requestCode(&window, "getYanZhengMaButtonOfRegister", email);
        QCOMPARE(resetCode.size(), 6);
        setText(&window, "yanzhengmaTFOfRegister",
            resetCode == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000"));
        setText(&window, "passwordFirstTF", QStringLiteral("newpass1"));
        setText(&window, "passwordAgainTF", QStringLiteral("newpass1"));
        click(&window, "RegisterButton");
        // A wrong e-mail code gives a different alert from a wrong SMS code.
        QCOMPARE(answerAlert(&window), QStringLiteral("验证码无效或为空!"));
        setText(&window, "yanzhengmaTFOfRegister", resetCode);
        click(&window, "RegisterButton");
        QCOMPARE(answerAlert(&window), QStringLiteral("密码重置成功，请重新登录。"));
        QCOMPARE(userData().accoutName(), email);
        QVERIFY(!window.isRegisterViewShown());
        QCOMPARE(child(&window, "userNameTF")->text(), email);
        QCOMPARE(child(&window, "EmailTFOfRegister")->text(), email);
        QVERIFY(child(&window, "passwordFirstTF")->text().isEmpty());

        setText(&window, "userPasswordTF", QStringLiteral("newpass1"));
        // Return in the password field logs in, just like the button.
        QTest::keyClick(child(&window, "userPasswordTF"), Qt::Key_Return);
        QTRY_VERIFY(!window.isVisible());
        // The user centre that was created at the start shows the new login too.
        QCOMPARE(centre.findChild<QLabel *>(QStringLiteral("userNameLb"))->text(), email);
    }

    // 30 → 29 … 0 on the button, then its title back and usable again.
    // What the user types right after an alert closes goes on into a field:
    // after "验证码已发送" into the code field (they clicked the button, and
    // the code is what they type next), after a refusal back into the field
    // they were typing in.
    void typingGoesOnAfterAnAlert()
    {
        VelUserLoginWindow window;
        showWindow(&window);
        // Key clicks go to the focused widget, and a window only has one while it is active.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        click(&window, "registerBtn");
        setText(&window, "phoneTFOfRegister", QStringLiteral("13812349999"));
        click(&window, "getYanZhengMaButtonOfRegister");
        QCOMPARE(answerAlert(&window), QStringLiteral("验证码已发送"));
        // Waits until some widget holds focus again; the typing below goes to that widget, so the
        // comparison shows where focus landed.
        QTRY_VERIFY(QApplication::focusWidget());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1234"));
        QCOMPARE(child(&window, "yanzhengmaTFOfRegister")->text(), QStringLiteral("1234"));
        click(&window, "backBtn");

        QLineEdit *password = child(&window, "userPasswordTF");
        setText(&window, "userNameTF", QStringLiteral("13812349999"));
        password->setFocus();
        // "abc" is only 3 characters, so Return brings the short-password alert; typing "def"
        // afterwards must continue the same field and give "abcdef".
        QTest::keyClicks(password, QStringLiteral("abc"));
        QTest::keyClick(password, Qt::Key_Return);
        QCOMPARE(answerAlert(&window), QStringLiteral("请输入6位数有效密码"));
        QTRY_VERIFY(QApplication::focusWidget());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("def"));
        QCOMPARE(password->text(), QStringLiteral("abcdef"));
    }

    void countdownRunsDownAndFrees()
    {
        // The test is the clock: the window's own timer would wait an hour.
        VelUserLoginWindow::setCountdownTickMsForTesting(3600 * 1000);
        // The guard restores the 2 ms tick on any exit from the test, including an early return
        // from a failed check.
        const auto restore = qScopeGuard([] { VelUserLoginWindow::setCountdownTickMsForTesting(2); });
        // A number of its own (the service sends one target at most 3 codes a
        // minute), registered first in another window: login codes go to
        // known numbers only.
        const QString phone = QStringLiteral("13812340000");
        {
            VelUserLoginWindow registrar;
            showWindow(&registrar);
            click(&registrar, "registerBtn");
            setText(&registrar, "phoneTFOfRegister", phone);
            setText(&registrar, "yanzhengmaTFOfRegister",
                    requestCode(&registrar, "getYanZhengMaButtonOfRegister", phone));
            setText(&registrar, "passwordFirstTF", QStringLiteral("secret1"));
            setText(&registrar, "passwordAgainTF", QStringLiteral("secret1"));
            click(&registrar, "RegisterButton");
            QTRY_VERIFY(!registrar.isVisible());
            logout();
        }
        VelUserLoginWindow window;
        showWindow(&window);
        click(&window, "turnToYanzhengmaLoginBtn");
        setText(&window, "phoneTFOfLogin", phone);
        QPushButton *button = child<QPushButton>(&window, "getYanZhengMaButtonOfLogin");
        click(&window, "getYanZhengMaButtonOfLogin");
        QCOMPARE(answerAlert(&window), QStringLiteral("验证码已发送"));
        // A request starts the login countdown at 30.
        QCOMPARE(window.getYzmTimerCountLogin(), 30u);
        QVERIFY(!button->isEnabled());

        QStringList titles;
        QList<bool> enabled;
        // 31 steps: steps 1 to 30 show 29 down to 0 with the button disabled, and step 31 restores
        // the title and enables the button.
        for (int tick = 0; tick < 31; ++tick) {
            window.countdownTick(true);
            titles << button->text();
            enabled << button->isEnabled();
        }
        QStringList expected;
        for (int count = 29; count >= 0; --count)
            expected << QStringLiteral("倒计时 %1").arg(count);
        expected << QStringLiteral("获取验证码");
        QCOMPARE(titles, expected);
        // Thirty disabled states and then one enabled one, matching the titles above.
        QCOMPARE(enabled, QList<bool>(30, false) << true);
        // The registration panel's countdown is its own.
        QCOMPARE(window.getYzmTimerCountRegister(), 0u);
    }

    // Asked to log in (by the voice keys), the home view opens the login
    // window, or the user centre for someone already logged in.
    void loginRequestOpensTheRightWindow()
    {
        VelHomeViewController home;
        const QString name = QString::fromLatin1(VelNotification::HadOpenLoginWindowNoti);
        // The same notification is posted in both cases, and the window that opens depends only on
        // whether a user is logged in.
        VelNotificationCenter::defaultCenter().post(name);
        // QTRY, because the window may open after the post returns.
        QTRY_VERIFY(home.loginWindow()->isVisible());
        // Closed so the second case can check that the login window stays hidden.
        home.loginWindow()->close();

        VelUserInfoItem user;
        user.userid = QStringLiteral("7");
        user.name = QStringLiteral("13800000007");
        // With a user set, the same request must open the user centre instead.
        userData().setUserInfoItem(user);
        VelNotificationCenter::defaultCenter().post(name);
        QTRY_VERIFY(home.userCenterWindow()->isVisible());
        QVERIFY(!home.loginWindow()->isVisible());
        QCOMPARE(
            home.userCenterWindow()->findChild<QLabel *>(QStringLiteral("userNameLb"))->text(), user.name);
    }

    // The logged-in user survives a restart of the settings, without a password.
    void loginSurvivesRestart()
    {
        // Relies on phoneAccountLifecycle having registered this number and reset its password to
        // "newpass1".
        VelUserLoginWindow window;
        showWindow(&window);
        setText(&window, "userNameTF", QStringLiteral("13812345678"));
        setText(&window, "userPasswordTF", QStringLiteral("newpass1"));
        click(&window, "LoginBtn");
        QTRY_VERIFY(!window.isVisible());
        // Copied before the reload, so the comparison uses the values saved at login.
        const VelUserInfoItem before = *userData().userInfoItem();

        // Rereads the stored settings, as a fresh start of the program would.
        VelUserDefaults::standardUserDefaults().reloadForTesting();
        RestartedUserInfoData restarted;
        QVERIFY(restarted.userInfoItem());
        QCOMPARE(restarted.userInfoItem()->userid, before.userid);
        QCOMPARE(restarted.userInfoItem()->name, QStringLiteral("13812345678"));
        // The stored user has no password, only the id, name and account name.
        QVERIFY(restarted.userInfoItem()->password.isEmpty());
        QCOMPARE(restarted.accoutName(), QStringLiteral("13812345678"));
    }
};

// Builds the test's main, with an application object that the widgets need.
QTEST_MAIN(tst_VelUserLoginWindow)
#include "tst_VelUserLoginWindow.moc"
