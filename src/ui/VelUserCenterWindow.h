#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class VelUserCenterWindow;
}

// The logged-in user's name and the logout button.
class VelUserCenterWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VelUserCenterWindow(QWidget *parent = nullptr);
    ~VelUserCenterWindow() override;

    void reloadTexts();
    // Shows the current user's display name: the nick name, else the name.
    void reloadUserName();
    void logoutActio();

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::VelUserCenterWindow> ui;
    bool m_centred = false;
};
