#include "VelUserLoginWindow.h"

#include "ui_VelUserLoginWindow.h"

#include "cloud/VelAccountTextChecks.h"
#include "cloud/VelNetLogMask.h"
#include "cloud/VelUserNetworkViewModel.h"
#include "device/VelMyUtils.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelUserInfoData.h"
#include "ui/VelWindowAlert.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include <QKeyEvent>
#include <QLocale>
#include <QTimer>

namespace {

int &countdownTickMs()
{
    static int ms = 1000;
    return ms;
}

constexpr uint kCountdownSeconds = 30;
const QString kSelectedColour = QStringLiteral("#FFA183");

QString rakAppLocalizedString(const QString &key)
{
    return RakLocalizedString::rakAppLocalizedString(key);
}

void colourButton(QAbstractButton *button, bool selected)
{
    button->setStyleSheet(
        QStringLiteral("color: %1;").arg(selected ? kSelectedColour : QStringLiteral("black")));
}

QString describeReply(const QVariant &result)
{
    return VelNetLogMask::describe(result);
}

bool systemPrefersChinese()
{
    const QStringList languages = QLocale::system().uiLanguages();
    return !languages.isEmpty() && languages.first().contains(QLatin1String("zh"));
}

} // namespace

VelUserLoginWindow::VelUserLoginWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::VelUserLoginWindow>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, false);

    for (QAbstractButton *button :
        {static_cast<QAbstractButton *>(ui->turnToPasswordLoginBtn),
            static_cast<QAbstractButton *>(ui->turnToYanzhengmaLoginBtn),
            static_cast<QAbstractButton *>(ui->LoginBtn), static_cast<QAbstractButton *>(ui->tipBtn),
            static_cast<QAbstractButton *>(ui->getYanZhengMaButtonOfLogin),
            static_cast<QAbstractButton *>(ui->registerBtn), static_cast<QAbstractButton *>(ui->forgetPwdBtn),
            static_cast<QAbstractButton *>(ui->userProtocolBtn),
            static_cast<QAbstractButton *>(ui->privacyPolicyBtn)}) {
        connect(button, &QAbstractButton::clicked, this, [this, button] { ButtonActionOnLoginView(button); });
    }
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(ui->registerWithPhoneBtn),
             static_cast<QAbstractButton *>(ui->registerWithEmailBtn),
             static_cast<QAbstractButton *>(ui->getYanZhengMaButtonOfRegister),
             static_cast<QAbstractButton *>(ui->RegisterButton),
             static_cast<QAbstractButton *>(ui->backBtn)}) {
        connect(
            button, &QAbstractButton::clicked, this, [this, button] { ButtonActionOnRegisterView(button); });
    }
    for (QLineEdit *field : findChildren<QLineEdit *>())
        field->installEventFilter(this);

    reloadTexts();
    changeUIToLoginWithPassword(true);
    changeUIToRegisterWithPhone(true);
    ui->RegisterView->hide();
    ui->bottomViewEmailRegister->hide();
    setAgreementTicked(true);
    reloadTFPlaceHold();

    VelNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), this, [this] { reloadTexts(); });
}

VelUserLoginWindow::~VelUserLoginWindow() = default;

void VelUserLoginWindow::setCountdownTickMsForTesting(int ms)
{
    countdownTickMs() = ms;
}

QString VelUserLoginWindow::userProtocolURL(bool chinese)
{
    return chinese ? QStringLiteral("https://policy.travikvazade.com/user-policy.html")
                   : QStringLiteral("https://help.travikvazade.com/generalAndUserPolicyUS.html");
}

QString VelUserLoginWindow::privacyPolicyURL(bool chinese)
{
    return chinese ? QStringLiteral("https://policy.travikvazade.com/privacy-agreement.html")
                   : QStringLiteral("https://help.travikvazade.com/generalAndPrivacyProtocolUS.html");
}

void VelUserLoginWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        // A fixed size, with room for either panel: tiling compositors
        // (sway) float such a window, small and centred, instead of giving it
        // half the screen beside the slides.
        const QSize panels = ui->loginView->sizeHint().expandedTo(ui->RegisterView->sizeHint());
        setFixedSize(size().expandedTo(panels.grownBy(layout()->contentsMargins())));
        VelWindowAlert::centreOnMainWindow(this);
    }
}

bool VelUserLoginWindow::isRegisterViewShown() const
{
    return !ui->RegisterView->isHidden();
}

void VelUserLoginWindow::reloadTexts()
{
    setWindowTitle(rakAppLocalizedString(QStringLiteral("登录注册")));
    ui->turnToPasswordLoginBtn->setText(rakAppLocalizedString(QStringLiteral("密码登录")));
    ui->turnToYanzhengmaLoginBtn->setText(rakAppLocalizedString(QStringLiteral("验证码登录")));
    ui->userNameTF->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入手机号码或邮箱")));
    ui->userPasswordTF->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入密码")));
    ui->phoneTFOfLogin->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入手机号码")));
    ui->yanzhengmaTFOfLogin->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入验证码")));
    ui->phoneTFOfRegister->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入手机号码")));
    ui->EmailTFOfRegister->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入邮箱地址")));
    ui->yanzhengmaTFOfRegister->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入验证码")));
    ui->passwordFirstTF->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入新的密码")));
    ui->passwordAgainTF->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请再次输入密码")));
    ui->registerBtn->setText(rakAppLocalizedString(QStringLiteral("新注册")));
    ui->forgetPwdBtn->setText(rakAppLocalizedString(QStringLiteral("找回密码")));
    ui->LoginBtn->setText(rakAppLocalizedString(QStringLiteral("登录")));
    // A running countdown keeps its own title until it ends.
    if (!m_loginTimer)
        ui->getYanZhengMaButtonOfLogin->setText(rakAppLocalizedString(QStringLiteral("获取验证码")));
    if (!m_registerTimer)
        ui->getYanZhengMaButtonOfRegister->setText(rakAppLocalizedString(QStringLiteral("获取验证码")));
    ui->backBtn->setText(rakAppLocalizedString(QStringLiteral("返回")));
    ui->agreeLb->setText(rakAppLocalizedString(QStringLiteral("我已阅读并同意")));
    ui->userProtocolBtn->setText(rakAppLocalizedString(QStringLiteral("《用户协议》")));
    ui->andLb->setText(rakAppLocalizedString(QStringLiteral("和")));
    ui->privacyPolicyBtn->setText(rakAppLocalizedString(QStringLiteral("《隐私协议》")));
    if (m_findPassword) {
        ui->registerWithPhoneBtn->setText(rakAppLocalizedString(QStringLiteral("手机号验证")));
        ui->registerWithEmailBtn->setText(rakAppLocalizedString(QStringLiteral("邮箱验证")));
        ui->RegisterButton->setText(rakAppLocalizedString(QStringLiteral("找回密码")));
    } else {
        ui->registerWithPhoneBtn->setText(rakAppLocalizedString(QStringLiteral("手机号注册")));
        ui->registerWithEmailBtn->setText(rakAppLocalizedString(QStringLiteral("邮箱注册")));
        ui->RegisterButton->setText(rakAppLocalizedString(QStringLiteral("注册并登录")));
    }
}

void VelUserLoginWindow::reloadTFPlaceHold()
{
    const QString account = VelUserInfoData::sharedVelUserInfoData().accoutName();
    if (account.isEmpty())
        return;
    ui->userNameTF->setText(account);
    if (account.contains(QLatin1Char('@'))) {
        ui->EmailTFOfRegister->setText(account);
    } else {
        ui->phoneTFOfLogin->setText(account);
        ui->phoneTFOfRegister->setText(account);
    }
}

void VelUserLoginWindow::reloadTabColours()
{
    colourButton(ui->turnToPasswordLoginBtn, m_passwordLogin);
    colourButton(ui->turnToYanzhengmaLoginBtn, !m_passwordLogin);
    colourButton(ui->registerWithPhoneBtn, m_phoneRegister);
    colourButton(ui->registerWithEmailBtn, !m_phoneRegister);
}

void VelUserLoginWindow::changeUIToLoginWithPassword(bool password)
{
    m_passwordLogin = password;
    ui->bottomViewPassword->setVisible(password);
    ui->bottomViewYanzhengma->setVisible(!password);
    reloadTabColours();
}

void VelUserLoginWindow::changeUIToRegisterWithPhone(bool phone)
{
    m_phoneRegister = phone;
    ui->bottomViewPhoneRegister->setVisible(phone);
    ui->bottomViewEmailRegister->setVisible(!phone);
    reloadTabColours();
}

void VelUserLoginWindow::init_registerUI(bool findPassword)
{
    m_findPassword = findPassword;
    reloadTexts();
    changeUIToRegisterWithPhone(true);
    ui->loginView->hide();
    ui->RegisterView->show();
}

void VelUserLoginWindow::hideRegisterView()
{
    ui->RegisterView->hide();
    ui->bottomViewEmailRegister->hide();
    ui->loginView->show();
    cleanReigsterTF();
}

void VelUserLoginWindow::cleanLoginTF()
{
    ui->userPasswordTF->clear();
    ui->yanzhengmaTFOfLogin->clear();
}

void VelUserLoginWindow::cleanReigsterTF()
{
    ui->yanzhengmaTFOfRegister->clear();
    ui->passwordFirstTF->clear();
    ui->passwordAgainTF->clear();
}

void VelUserLoginWindow::setAgreementTicked(bool ticked)
{
    ui->tipBtn->setChecked(ticked);
    ui->tipBtn->setIcon(
        QIcon(ticked ? QStringLiteral(":/images/tips选中") : QStringLiteral(":/images/tips正常")));
    ui->LoginBtn->setStyleSheet(QStringLiteral(
        "QPushButton#LoginBtn { border-image: url(%1) 5 5 5 5 stretch; border-width: 5px; color: white; }")
                                    .arg(ticked ? QStringLiteral(":/images/按钮背景1")
                                                : QStringLiteral(":/images/按钮背景3")));
}

void VelUserLoginWindow::ButtonActionOnLoginView(QAbstractButton *sender)
{
    if (sender == ui->turnToPasswordLoginBtn) {
        changeUIToLoginWithPassword(true);
    } else if (sender == ui->turnToYanzhengmaLoginBtn) {
        changeUIToLoginWithPassword(false);
    } else if (sender == ui->LoginBtn) {
        // Nothing is sent until the user has agreed to the terms.
        if (ui->tipBtn->isChecked())
            LoginBtnAction();
    } else if (sender == ui->tipBtn) {
        setAgreementTicked(ui->tipBtn->isChecked());
    } else if (sender == ui->getYanZhengMaButtonOfLogin) {
        getLoginCodeAction();
    } else if (sender == ui->registerBtn) {
        init_registerUI(false);
    } else if (sender == ui->forgetPwdBtn) {
        init_registerUI(true);
    } else if (sender == ui->userProtocolBtn) {
        VelMyUtils::openWebPageWithUrlString(userProtocolURL(systemPrefersChinese()));
    } else if (sender == ui->privacyPolicyBtn) {
        VelMyUtils::openWebPageWithUrlString(privacyPolicyURL(systemPrefersChinese()));
    }
}

void VelUserLoginWindow::ButtonActionOnRegisterView(QAbstractButton *sender)
{
    if (sender == ui->registerWithPhoneBtn) {
        changeUIToRegisterWithPhone(true);
    } else if (sender == ui->registerWithEmailBtn) {
        changeUIToRegisterWithPhone(false);
    } else if (sender == ui->getYanZhengMaButtonOfRegister) {
        getRegisterCodeAction();
    } else if (sender == ui->RegisterButton) {
        if (ui->tipBtn->isChecked())
            registerButtonAction();
    } else if (sender == ui->backBtn) {
        hideRegisterView();
    }
}

bool VelUserLoginWindow::eventFilter(QObject *watched, QEvent *event)
{
    auto *field = qobject_cast<QLineEdit *>(watched);
    if (field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier) {
                velLog(QStringLiteral("Shift-Enter detected."));
                field->insert(QStringLiteral("\n"));
            } else {
                velLog(QStringLiteral("Enter detected."));
                // Return does what the panel's main button does, agreement box included.
                if (isRegisterViewShown())
                    ButtonActionOnRegisterView(ui->RegisterButton);
                else
                    ButtonActionOnLoginView(ui->LoginBtn);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VelUserLoginWindow::showMessgeWithTitle(const QString &title, const QString &cancelButton,
    const QString &confirmButton, const QString &message, std::function<void(qint64)> callback)
{
    VelWindowAlert::showMessgeWithTitle(
        this, title, cancelButton, confirmButton, message, std::move(callback));
}

void VelUserLoginWindow::LoginBtnAction()
{
    VelUserNetworkViewModel &model = VelUserNetworkViewModel::sharedVelUserNetworkViewModel();
    QPointer<VelUserLoginWindow> self(this);
    if (m_passwordLogin) {
        const QString name = ui->userNameTF->text();
        const QString password = ui->userPasswordTF->text();
        const bool byEmail = name.contains(QLatin1Char('@'));
        if (byEmail) {
            if (!VelAccountTextChecks::isAEmailAdressWithEmailAdress(name)) {
                showMessgeWithTitle(
                    QStringLiteral("邮箱地址不正确"), QString(), QStringLiteral("好的"), QString());
                return;
            }
            if (password.size() < 6) {
                showMessgeWithTitle(
                    QStringLiteral("密码长度不少于6位数"), QString(), QStringLiteral("好的"), QString());
                return;
            }
            model.httpLoginWithEmail(name, password, [self](bool success, const QVariant &result) {
                if (self)
                    self->handlePasswordLoginReply(success, result, true);
            });
        } else {
            if (!VelAccountTextChecks::isPhoneNumAdressWithPhoneNum(name)) {
                showMessgeWithTitle(
                    QStringLiteral("请输入正确的手机号码"), QString(), QStringLiteral("好的"), QString());
                return;
            }
            if (password.size() < 6) {
                showMessgeWithTitle(
                    QStringLiteral("请输入6位数有效密码"), QString(), QStringLiteral("好的"), QString());
                return;
            }
            model.httpLoginWithUserName(name, password, [self](bool success, const QVariant &result) {
                if (self)
                    self->handlePasswordLoginReply(success, result, false);
            });
        }
        return;
    }
    const QString phone = ui->phoneTFOfLogin->text();
    const QString code = ui->yanzhengmaTFOfLogin->text();
    if (!VelAccountTextChecks::isPhoneNumAdressWithPhoneNum(phone)) {
        showMessgeWithTitle(
            QStringLiteral("请输入正确的手机号码"), QString(), QStringLiteral("好的"), QString());
        return;
    }
    if (code.size() < 4) {
        showMessgeWithTitle(
            QStringLiteral("短信验证码长度为4位"), QString(), QStringLiteral("好的"), QString());
        return;
    }
    model.httpLoginWithPhone(phone, code, [self](bool success, const QVariant &result) {
        if (self)
            self->handleCodeLoginReply(success, result);
    });
}

void VelUserLoginWindow::handlePasswordLoginReply(bool success, const QVariant &result, bool byEmail)
{
    if (byEmail)
        velLog(QStringLiteral("邮箱登录请求回复:\n%1").arg(describeReply(result)));
    else
        velLog(QStringLiteral("用户名密码登录请求回复：%1").arg(describeReply(result)));
    if (!success)
        return;
    switch (VelUserNetworkViewModel::resultCode(result)) {
    case 0:
        userLoginSuccessWithInfo(result);
        break;
    case 1:
        showMessgeWithTitle(
            QStringLiteral("账号不存在，请先注册！"), QString(), QStringLiteral("好的"), QString());
        break;
    case 3:
        showMessgeWithTitle(QStringLiteral("密码错误"), QString(), QStringLiteral("好的"), QString());
        break;
    default:
        break;
    }
}

void VelUserLoginWindow::handleCodeLoginReply(bool success, const QVariant &result)
{
    velLog(QStringLiteral("验证码登录请求回复：%1").arg(describeReply(result)));
    if (!success)
        return;
    switch (VelUserNetworkViewModel::resultCode(result)) {
    case 0:
        userLoginSuccessWithInfo(result);
        break;
    case 2:
        showMessgeWithTitle(QStringLiteral("验证码已失效"), QString(), QStringLiteral("好的"), QString());
        break;
    default:
        break;
    }
}

bool VelUserLoginWindow::userLoginSuccessWithInfo(const QVariant &reply)
{
    const std::optional<VelUserInfoItem> item = VelUserNetworkViewModel::userFromLoginReply(reply);
    if (!item) {
        // "rc" 0 without a user is no login: nothing is stored and the window stays.
        velLog(QStringLiteral("登录回复没有用户信息（data.id），不保存登录状态"));
        return false;
    }
    VelUserInfoData &data = VelUserInfoData::sharedVelUserInfoData();
    data.setUserInfoItem(item);
    data.setAccoutName(item->name);
    VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::HadUserInfoNotifation));
    cleanLoginTF();
    reloadTFPlaceHold();
    close();
    return true;
}

void VelUserLoginWindow::getLoginCodeAction()
{
    const QString phone = ui->phoneTFOfLogin->text();
    if (!VelAccountTextChecks::isPhoneNumAdressWithPhoneNum(phone)) {
        showMessgeWithTitle(
            QStringLiteral("请输入正确的手机号码"), QString(), QStringLiteral("好的"), QString());
        return;
    }
    QPointer<VelUserLoginWindow> self(this);
    VelUserNetworkViewModel::sharedVelUserNetworkViewModel().httpSendGetYanZhengMaForLogin(
        true, phone, [self](bool success, const QVariant &result) {
            if (self)
                self->handleCodeRequestReply(success, result, true, false);
        });
}

void VelUserLoginWindow::getRegisterCodeAction()
{
    QPointer<VelUserLoginWindow> self(this);
    VelUserNetworkViewModel &model = VelUserNetworkViewModel::sharedVelUserNetworkViewModel();
    if (m_phoneRegister) {
        const QString phone = ui->phoneTFOfRegister->text();
        if (!VelAccountTextChecks::isPhoneNumAdressWithPhoneNum(phone)) {
            showMessgeWithTitle(
                QStringLiteral("请输入正确的手机号码"), QString(), QStringLiteral("好的"), QString());
            return;
        }
        model.httpSendGetYanZhengMaForLogin(
            m_findPassword, phone, [self](bool success, const QVariant &result) {
                if (self)
                    self->handleCodeRequestReply(success, result, false, false);
            });
        return;
    }
    const QString email = ui->EmailTFOfRegister->text();
    if (!VelAccountTextChecks::isAEmailAdressWithEmailAdress(email)) {
        showMessgeWithTitle(
            QStringLiteral("请输入正确的邮箱地址"), QString(), QStringLiteral("好的"), QString());
        return;
    }
    model.httpSendGetYanZhengMaWithEmail(email, [self](bool success, const QVariant &result) {
        if (self)
            self->handleCodeRequestReply(success, result, false, true);
    });
}

void VelUserLoginWindow::handleCodeRequestReply(
    bool success, const QVariant &result, bool loginPanel, bool byEmail)
{
    const QString what = byEmail ? QStringLiteral("获取邮箱验证码回复")
        : loginPanel             ? QStringLiteral("登录获取手机验证码回复")
                                 : QStringLiteral("注册/找回密码 获取手机验证码回复");
    velLog(QStringLiteral("%1\n：%2").arg(what, describeReply(result)));
    if (!success)
        return;
    const qint64 rc = VelUserNetworkViewModel::resultCode(result);
    if (rc == 0) {
        // Asked for with the button: the code is what the user types next.
        QLineEdit *codeField = loginPanel ? ui->yanzhengmaTFOfLogin : ui->yanzhengmaTFOfRegister;
        if (!qobject_cast<QLineEdit *>(focusWidget()) && codeField->isVisible())
            codeField->setFocus(Qt::OtherFocusReason);
        showMessgeWithTitle(QStringLiteral("验证码已发送"), QString(), QStringLiteral("好的"), QString());
        startCountdown(loginPanel);
    } else if (rc == 1) {
        // For a new registration "1" means the number is taken; for a login
        // or a reset code it means there is no such account.
        const bool registeringByPhone = !loginPanel && !byEmail && !m_findPassword;
        showMessgeWithTitle(registeringByPhone ? QStringLiteral("此账号已存在，请登录！")
                                               : QStringLiteral("此用户未注册,请先注册"),
            QString(), QStringLiteral("好的"), QString());
    }
}

void VelUserLoginWindow::startCountdown(bool loginPanel)
{
    QPointer<QTimer> &timer = loginPanel ? m_loginTimer : m_registerTimer;
    QPushButton *button = loginPanel ? ui->getYanZhengMaButtonOfLogin : ui->getYanZhengMaButtonOfRegister;
    (loginPanel ? m_getYzmTimerCountLogin : m_getYzmTimerCountRegister) = kCountdownSeconds;
    button->setEnabled(false);
    if (timer)
        timer->deleteLater();
    timer = new QTimer(this);
    timer->setInterval(countdownTickMs());
    connect(timer, &QTimer::timeout, this, [this, loginPanel] { countdownTick(loginPanel); });
    timer->start();
}

void VelUserLoginWindow::countdownTick(bool loginPanel)
{
    uint &count = loginPanel ? m_getYzmTimerCountLogin : m_getYzmTimerCountRegister;
    QPushButton *button = loginPanel ? ui->getYanZhengMaButtonOfLogin : ui->getYanZhengMaButtonOfRegister;
    QPointer<QTimer> &timer = loginPanel ? m_loginTimer : m_registerTimer;
    if (count != 0) {
        --count;
        button->setText(
            QStringLiteral("%1 %2").arg(rakAppLocalizedString(QStringLiteral("倒计时"))).arg(count));
        return;
    }
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
    button->setText(rakAppLocalizedString(QStringLiteral("获取验证码")));
    button->setEnabled(true);
}

void VelUserLoginWindow::registerButtonAction()
{
    safeWorkForRegisterButtonAction();
}

void VelUserLoginWindow::safeWorkForRegisterButtonAction()
{
    const QString phone = ui->phoneTFOfRegister->text();
    const QString email = ui->EmailTFOfRegister->text();
    const QString code = ui->yanzhengmaTFOfRegister->text();
    const QString first = ui->passwordFirstTF->text();
    const QString again = ui->passwordAgainTF->text();
    if (m_phoneRegister && !VelAccountTextChecks::isPhoneNumAdressWithPhoneNum(phone)) {
        showMessgeWithTitle(
            QStringLiteral("请输入正确的手机号码"), QString(), QStringLiteral("好的"), QString());
        return;
    }
    if (!m_phoneRegister && email.isEmpty()) {
        showMessgeWithTitle(
            QStringLiteral("请输入正确的邮箱地址"), QString(), QStringLiteral("好的"), QString());
        return;
    }
    if (m_phoneRegister && code.size() != 4) {
        showMessgeWithTitle(
            QStringLiteral("短信验证码长度为4位"), QString(), QStringLiteral("好的"), QString());
        return;
    }
    if (!m_phoneRegister && code.size() != 6) {
        showMessgeWithTitle(
            QStringLiteral("邮箱验证码长度为6位"), QString(), QStringLiteral("好的"), QString());
        return;
    }
    if (first.size() < 6 || again.size() < 6) {
        showMessgeWithTitle(
            QStringLiteral("密码长度不少于6位数"), QString(), QStringLiteral("好的"), QString());
        return;
    }
    if (first != again) {
        showMessgeWithTitle(
            QStringLiteral("两次输入密码不一致"), QString(), QStringLiteral("好的"), QString());
        return;
    }
    QPointer<VelUserLoginWindow> self(this);
    const bool resetting = m_findPassword;
    VelUserNetworkViewModel &model = VelUserNetworkViewModel::sharedVelUserNetworkViewModel();
    if (m_phoneRegister) {
        model.httpRegisterFindPassword(
            resetting, phone, code, again, [self, resetting, phone](bool success, const QVariant &result) {
                if (self)
                    self->handleRegisterReply(success, result, true, resetting, phone);
            });
    } else {
        model.httpRegisterFindPasswordWithEmail(
            resetting, email, code, again, [self, resetting, email](bool success, const QVariant &result) {
                if (self)
                    self->handleRegisterReply(success, result, false, resetting, email);
            });
    }
}

void VelUserLoginWindow::handleRegisterReply(
    bool success, const QVariant &result, bool byPhone, bool resetting, const QString &account)
{
    velLog(QStringLiteral("%1\n%2").arg(byPhone ? QStringLiteral("手机验证码注册 / 找回密码 请求回复:")
                                                : QStringLiteral("邮箱验证码注册 / 找回密码 请求回复:"),
        describeReply(result)));
    if (!success)
        return;
    QPointer<VelUserLoginWindow> self(this);
    const auto backToLogin = [self](qint64) {
        if (!self)
            return;
        self->hideRegisterView();
        self->reloadTFPlaceHold();
    };
    switch (VelUserNetworkViewModel::resultCode(result)) {
    case 0:
        if (!resetting) {
            if (userLoginSuccessWithInfo(result))
                hideRegisterView();
        } else if (byPhone) {
            VelUserInfoData::sharedVelUserInfoData().setAccoutName(account);
            showMessgeWithTitle(QStringLiteral("密码已经重置，请登录。"), QString(), QStringLiteral("好的"),
                QString(), backToLogin);
        } else {
            VelUserInfoData::sharedVelUserInfoData().setAccoutName(account);
            showMessgeWithTitle(
                QStringLiteral("密码重置成功，请重新登录。"), QString(), QString(), QString(), backToLogin);
        }
        break;
    case 2:
        showMessgeWithTitle(byPhone ? QStringLiteral("验证码已失效") : QStringLiteral("验证码无效或为空!"),
            QString(), QStringLiteral("好的"), QString());
        break;
    case 3:
        showMessgeWithTitle(
            QStringLiteral("此账号已存在，请登录！"), QString(), QStringLiteral("好的"), QString());
        break;
    default:
        break;
    }
}
