#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class VelFeedbackWindow;
class VelUserCenterWindow;
class VelUserLoginWindow;

namespace Ui {
class VelHomeViewController;
}

// The home view that fills the main window: the left menu and the panel
// stack. Its texts follow the interface language. Each time it is about to
// appear it reads the review feed and, unless this build is under review,
// starts watching for the receiver; once at start it checks for updates.
class VelHomeViewController : public QWidget
{
    Q_OBJECT
public:
    explicit VelHomeViewController(QWidget *parent = nullptr);
    ~VelHomeViewController() override;

    void reloadTexts();
    void viewWillAppear();
    // The login window, or the user centre when someone is logged in.
    void headImgButtonAction();

    // Created on first use and kept.
    VelUserLoginWindow *loginWindow();
    VelUserCenterWindow *userCenterWindow();
    VelFeedbackWindow *feedbackWindow();

    // What starts the device watcher; tests observe it instead.
    static void setDeviceWatcherStarterForTesting(std::function<void()> starter);

signals:
    // The review feed has been read (or given up on) for one appearance.
    void reviewFeedChecked(bool underReview);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void reloadLoginState();
    void checkNewVersionAction();

    std::unique_ptr<Ui::VelHomeViewController> ui;
    QPointer<VelUserLoginWindow> m_loginWindow;
    QPointer<VelUserCenterWindow> m_userCenterWindow;
    QPointer<VelFeedbackWindow> m_feedbackWindow;
};
