#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class checkUpdateUtil;

namespace Ui {
class VelCheckUpdateWindow;
}

// The new-version window: both versions, the release notes, "此版本不提示"
// (not offered for a mandatory update) and "前往更新".
class VelCheckUpdateWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VelCheckUpdateWindow(QWidget *parent = nullptr);
    ~VelCheckUpdateWindow() override;

    // Sets every text from the checker's latest reply; called at every show,
    // so a later check never shows the notes or version of an earlier one.
    void reloadWithChecker(checkUpdateUtil &checker);
    QPlainTextEdit *imfomationTextView() const { return m_imfomationTextView; }

    // Makes the checker show this window (created on first use) and close it.
    static void installAsPresenter();
    // The window the checker shows, once it exists.
    static VelCheckUpdateWindow *sharedWindow();

protected:
    // The title bar's close button does nothing while the update is
    // mandatory: the window stays until the user goes to the update.
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<Ui::VelCheckUpdateWindow> ui;
    QPlainTextEdit *m_imfomationTextView = nullptr;
    bool m_centred = false;
};
