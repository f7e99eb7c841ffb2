/*
 * Provides a standalone feedback window where the user enters contact details, a name and a
 * message. Submitting checks that each of the three is non-empty, then sends them through the
 * shared feedback view model. The reply is read twice: first for transport success, then for
 * result code 0. Only then does a success alert offer to close the window. The log-upload switch
 * reads and writes a 1/2 setting in the same view model. Texts are rebuilt whenever the
 * UI-language notification fires, Enter in any field submits, and closing the window empties the
 * fields.
 */
#include "VelFeedbackWindow.h"

#include "ui_VelFeedbackWindow.h"

#include "cloud/VelFeedbackViewModel.h"
#include "cloud/VelNetLogMask.h"
#include "cloud/VelUserNetworkViewModel.h"
#include "settings/RakLocalizedString.h"
#include "ui/VelWindowAlert.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>

namespace {

QString rakAppLocalizedString(const QString &key)
{
    return RakLocalizedString::rakAppLocalizedString(key);
}

// "*联系方式" and the like: the leading asterisk drawn in red.
QString requiredLabel(const QString &text)
{
    QString rest = text;
    const bool starred = rest.startsWith(QLatin1Char('*'));
    if (starred)
        rest.remove(0, 1);
    // Only one leading asterisk is split off, and the rest is HTML-escaped. For example, "*Name"
    // becomes a red "*" span followed by "Name", while text with no asterisk gets no span at all.
    return (starred ? QStringLiteral("<span style=\"color:red\">*</span>") : QString())
        + rest.toHtmlEscaped();
}

} // namespace

VelFeedbackWindow::VelFeedbackWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(std::make_unique<Ui::VelFeedbackWindow>())
{
    ui->setupUi(this);
    // With this attribute false, closing this window does not end the application, even when it is
    // the last visible window.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The stored setting counts as on only when it equals 1; any other value shows the switch off.
    showLogSwitch(VelFeedbackViewModel::sharedVelFeedbackViewModel().uploadLogfileSwitch() == 1);
    connect(ui->uploadLogFileSwitch, &QPushButton::clicked, this, &VelFeedbackWindow::logSwitchPressed);
    connect(ui->submitButton, &QPushButton::clicked, this, &VelFeedbackWindow::submitAction);
    // The filter on the three input fields is what makes Enter submit, as handled in eventFilter.
    for (QWidget *field : {static_cast<QWidget *>(ui->phoneTF), static_cast<QWidget *>(ui->nameTF),
             static_cast<QWidget *>(ui->feedbackTF)})
        field->installEventFilter(this);
    reloadTexts();
    // The window is the observer's context, so every later language change re-runs reloadTexts.
    VelNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelNotification::kNotiChangeUILanguage), this, [this] { reloadTexts(); });
}

VelFeedbackWindow::~VelFeedbackWindow() = default;

void VelFeedbackWindow::reloadTexts()
{
    setWindowTitle(rakAppLocalizedString(QStringLiteral("意见反馈")));
    ui->feedbackTitleLb->setText(rakAppLocalizedString(QStringLiteral("意见反馈")));
    ui->contactInformationLabel->setText(requiredLabel(rakAppLocalizedString(QStringLiteral("*联系方式"))));
    ui->contactsLabel->setText(requiredLabel(rakAppLocalizedString(QStringLiteral("*联系人"))));
    ui->feedbackInfoLabel->setText(requiredLabel(rakAppLocalizedString(QStringLiteral("*反馈内容"))));
    ui->phoneTF->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入联系方式")));
    ui->nameTF->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入联系人")));
    ui->feedbackTF->setPlaceholderText(rakAppLocalizedString(QStringLiteral("请输入反馈内容")));
    ui->uploadTitleLb->setText(rakAppLocalizedString(QStringLiteral("日志上传")));
    ui->submitButton->setText(rakAppLocalizedString(QStringLiteral("提交")));
}

void VelFeedbackWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window is centred only on its first show; later shows keep the place where the user left
    // it.
    if (!m_centred) {
        m_centred = true;
        VelWindowAlert::centreOnMainWindow(this);
    }
}

void VelFeedbackWindow::closeEvent(QCloseEvent *event)
{
    // Clearing happens on every close, so a reopened window starts empty. The log switch keeps its
    // state because that state lives in the view model.
    ui->phoneTF->clear();
    ui->nameTF->clear();
    ui->feedbackTF->clear();
    QWidget::closeEvent(event);
}

void VelFeedbackWindow::showLogSwitch(bool on)
{
    // The checked state and the on/off icon are always set together, both from the constructor and
    // after a click.
    ui->uploadLogFileSwitch->setChecked(on);
    ui->uploadLogFileSwitch->setIcon(
        QIcon(on ? QStringLiteral(":/images/Switch_开") : QStringLiteral(":/images/Switch_关")));
}

void VelFeedbackWindow::logSwitchPressed()
{
    // The button is read after the click, so its current checked state decides the value that gets
    // stored.
    const bool on = ui->uploadLogFileSwitch->isChecked();
    showLogSwitch(on);
    // On is stored as 1 and off as 2, the same encoding the constructor tests against.
    VelFeedbackViewModel::sharedVelFeedbackViewModel().setUploadLogfileSwitch(on ? 1 : 2);
}

bool VelFeedbackWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Both the main Return key and the keypad Enter key are handled. Returning true swallows
        // the key press, so the field never receives it.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier) {
                // With Shift held, a newline is inserted into the field instead of submitting.
                if (auto *text = qobject_cast<QPlainTextEdit *>(watched))
                    text->insertPlainText(QStringLiteral("\n"));
                else if (auto *line = qobject_cast<QLineEdit *>(watched))
                    line->insert(QStringLiteral("\n"));
            } else {
                submitAction();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VelFeedbackWindow::showMessgeWithTitle(const QString &title, const QString &cancelButton,
    const QString &confirmButton, const QString &message, std::function<void(qint64)> callback)
{
    VelWindowAlert::showMessgeWithTitle(
        this, title, cancelButton, confirmButton, message, std::move(callback));
}

// Checks run in the order contact, name, content. The first empty field shows an alert titled with
// its prompt and stops the submit. Only a truly empty string fails, so whitespace-only input
// passes.
void VelFeedbackWindow::submitAction()
{
    const QString contact = ui->phoneTF->text();
    const QString name = ui->nameTF->text();
    const QString content = ui->feedbackTF->toPlainText();
    if (contact.isEmpty()) {
        showMessgeWithTitle(QStringLiteral("请输入联系方式"), QString(), QString(), QString());
        return;
    }
    if (name.isEmpty()) {
        showMessgeWithTitle(QStringLiteral("请输入联系人"), QString(), QString(), QString());
        return;
    }
    if (content.isEmpty()) {
        showMessgeWithTitle(QStringLiteral("请输入反馈内容"), QString(), QString(), QString());
        return;
    }
    // If the window has been deleted before the reply arrives, the guarded pointer is null and the
    // reply is dropped.
    QPointer<VelFeedbackWindow> self(this);
    VelFeedbackViewModel::sharedVelFeedbackViewModel().requestFeedbackWithDevType(QStringLiteral("翻页笔"),
        name, QStringLiteral("未知"), contact, content, [self](bool success, const QVariant &result) {
            if (self)
                self->handleReply(success, result);
        });
}

void VelFeedbackWindow::handleReply(bool success, const QVariant &result)
{
    // On transport failure, the result carries a VelNetError. Its description goes to the log and
    // its domain becomes the alert message.
    if (!success) {
        const VelNetError error = result.value<VelNetError>();
        velLog(QStringLiteral("意见反馈请求回复：\n%1").arg(error.localizedDescription()));
        velLog(QStringLiteral("请求失败"));
        showMessgeWithTitle(QStringLiteral("请求失败！"), QString(), QString(), error.domain);
        return;
    }
    velLog(QStringLiteral("意见反馈请求回复：\n%1").arg(VelNetLogMask::describe(result)));
    // Delivered is not accepted: only "rc" 0 means the service kept the feedback.
    if (VelUserNetworkViewModel::resultCode(result) != 0) {
        velLog(QStringLiteral("请求失败"));
        // The service's "msg" text is shown when present; an empty or missing message falls back
        // to a fixed error text.
        const QString reason = result.toMap().value(QStringLiteral("msg")).toString();
        showMessgeWithTitle(QStringLiteral("请求失败！"), QString(), QString(),
            reason.isEmpty() ? QStringLiteral("系统错误") : reason);
        return;
    }
    QPointer<VelFeedbackWindow> self(this);
    // The callback closes the window only for response 1000 and only if the window still exists.
    // Any other response leaves it open. Closing also runs closeEvent, which clears the fields.
    showMessgeWithTitle(QStringLiteral("提交成功！"), QStringLiteral("关闭窗口"), QStringLiteral("取消"),
        QString(), [self](qint64 response) {
            if (self && response == 1000)
                self->close();
        });
}
