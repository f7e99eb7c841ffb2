#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QLineEdit;
class QTimer;

namespace Ui {
class VelUserLoginWindow;
}

// Log in with a password or an SMS code, register, and reset a forgotten
// password, by phone or by e-mail. The registration panel is shown in place
// of the login panel; the agreement box below both must be ticked before
// anything is sent.
class VelUserLoginWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VelUserLoginWindow(QWidget *parent = nullptr);
    ~VelUserLoginWindow() override;

    // The registration panel is resetting a password (YES) or registering (NO).
    bool findPassword() const { return m_findPassword; }
    bool isRegisterViewShown() const;
    bool isPasswordLogin() const { return m_passwordLogin; }
    bool isPhoneRegister() const { return m_phoneRegister; }
    uint getYzmTimerCountLogin() const { return m_getYzmTimerCountLogin; }
    uint getYzmTimerCountRegister() const { return m_getYzmTimerCountRegister; }

    // Every text of both panels in the current interface language.
    void reloadTexts();
    void reloadTFPlaceHold();

    // The code countdowns tick once a second; tests make them tick faster,
    // or tick them themselves.
    static void setCountdownTickMsForTesting(int ms);
    // One tick of a panel's countdown (the login panel's or the registration panel's).
    void countdownTick(bool loginPanel);

    // The policy pages the agreement line opens, by system language.
    static QString userProtocolURL(bool chinese);
    static QString privacyPolicyURL(bool chinese);

public slots:
    void ButtonActionOnLoginView(QAbstractButton *sender);
    void ButtonActionOnRegisterView(QAbstractButton *sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void changeUIToLoginWithPassword(bool password);
    void changeUIToRegisterWithPhone(bool phone);
    void init_registerUI(bool findPassword);
    void hideRegisterView();
    void cleanLoginTF();
    void cleanReigsterTF();
    void setAgreementTicked(bool ticked);
    void reloadTabColours();

    void LoginBtnAction();
    void registerButtonAction();
    void safeWorkForRegisterButtonAction();
    void getLoginCodeAction();
    void getRegisterCodeAction();
    void startCountdown(bool loginPanel);

    void handlePasswordLoginReply(bool success, const QVariant &result, bool byEmail);
    void handleCodeLoginReply(bool success, const QVariant &result);
    void handleCodeRequestReply(bool success, const QVariant &result, bool loginPanel, bool byEmail);
    void handleRegisterReply(
        bool success, const QVariant &result, bool byPhone, bool resetting, const QString &account);
    bool userLoginSuccessWithInfo(const QVariant &reply);
    void showMessgeWithTitle(const QString &title, const QString &cancelButton, const QString &confirmButton,
        const QString &message, std::function<void(qint64)> callback = {});

    std::unique_ptr<Ui::VelUserLoginWindow> ui;
    bool m_findPassword = false;
    bool m_passwordLogin = true;
    bool m_phoneRegister = true;
    bool m_centred = false;
    uint m_getYzmTimerCountLogin = 0;
    uint m_getYzmTimerCountRegister = 0;
    QPointer<QTimer> m_loginTimer;
    QPointer<QTimer> m_registerTimer;
};
