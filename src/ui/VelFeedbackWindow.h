#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class VelFeedbackWindow;
}

// Contact details, a name and a message, sent to the service with the log
// file when the user leaves the log switch on.
class VelFeedbackWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VelFeedbackWindow(QWidget *parent = nullptr);
    ~VelFeedbackWindow() override;

    void reloadTexts();
    void submitAction();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void showLogSwitch(bool on);
    void logSwitchPressed();
    void handleReply(bool success, const QVariant &result);
    void showMessgeWithTitle(const QString &title, const QString &cancelButton, const QString &confirmButton,
        const QString &message, std::function<void(qint64)> callback = {});

    std::unique_ptr<Ui::VelFeedbackWindow> ui;
    bool m_centred = false;
};
