#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class VelAppSettingWindow;
}

// Start at login, the interface language, the version and a manual update check.
class VelAppSettingWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VelAppSettingWindow(QWidget *parent = nullptr);
    ~VelAppSettingWindow() override;

    Ui::VelAppSettingWindow *view() const { return ui.get(); }
    void init_uidata();
    void checkNewVersionAction();
    // How long the update button shows its answer before it reads "检查更新" again.
    static void setTitleResetMsForTesting(int ms);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void starupSwitchAction();
    void uiLanguageAction(int index);
    void showStartAtLogin(bool on);

    std::unique_ptr<Ui::VelAppSettingWindow> ui;
    bool m_centred = false;
};
