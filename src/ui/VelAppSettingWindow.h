#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class VelAppSettingWindow;
}

class QPushButton;
class VelSpeechModelsPanel;

// Start at login, the interface language, the search engine, what is kept of
// dictated texts, the version and a manual update check.
class VelAppSettingWindow : public QWidget
{
    Q_OBJECT
public:
    // Give the user's clipboard back after a confirmed paste (bool, off when
    // absent); the text output reads it at each paste.
    static inline const char *kRestoreClipboardKey = "restoreClipboardKey";

    explicit VelAppSettingWindow(QWidget *parent = nullptr);
    ~VelAppSettingWindow() override;

    Ui::VelAppSettingWindow *view() const { return ui.get(); }
    void init_uidata();
    void checkNewVersionAction();
    // How long the update button shows its answer before it reads "检查更新" again.
    static void setTitleResetMsForTesting(int ms);
    // Settings → Speech recognition, in a window of its own (the panel is
    // taller than this whole window); made on first use.
    VelSpeechModelsPanel *showSpeechModels();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void starupSwitchAction();
    void uiLanguageAction(int index);
    void showStartAtLogin(bool on);
    static void showSwitch(QPushButton *button, bool on);

    std::unique_ptr<Ui::VelAppSettingWindow> ui;
    bool m_centred = false;
    QPointer<VelSpeechModelsPanel> m_speechModels;
};
