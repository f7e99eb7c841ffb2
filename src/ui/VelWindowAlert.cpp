/*
 * Shows the app's alerts as self-deleting message boxes, modal to their window, with an icon
 * chosen from the title key and the button count and a width that fits the window title. When one
 * closes, focus goes back to the widget that had it, and the callback gets the pressed button's
 * code. centreOnMainWindow places a window over the shown main window, or over the primary screen
 * otherwise.
 */
#include "VelWindowAlert.h"

#include "settings/RakLocalizedString.h"
#include "ui/VelMainWindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace VelWindowAlert {

QMessageBox::Icon iconForAlert(const QString &titleKey, int buttonCount)
{
    // Title keys of alerts that report something done; these get the information icon whatever
    // their buttons.
    static const QStringList done {QStringLiteral("提交成功！"), QStringLiteral("验证码已发送"),
        QStringLiteral("密码已经重置，请登录。")};
    if (done.contains(titleKey))
        return QMessageBox::Information;
    if (buttonCount >= 2)
        return QMessageBox::Question;
    return QMessageBox::Warning;
}

void fitWindowTitle(QMessageBox *box)
{
    if (box->windowTitle().isEmpty())
        box->setWindowTitle(QGuiApplication::applicationDisplayName());
    // Room for the title and the title bar's own buttons.
    const int width
        = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(box->windowTitle())
        + 160;
    // Only a grid layout gets the spacer, in a new row spanning every column; with any other
    // layout the box keeps its width.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
            0, 1, grid->columnCount());
}

void showMessgeWithTitle(QWidget *window, const QString &title, const QString &cancelButton,
    const QString &confirmButton, const QString &message, std::function<void(qint64)> callback)
{
    auto *box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("velAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Counts the non-empty button titles: cancel and confirm both given make 2, hence a question
    // icon unless the title is one of the done keys.
    box->setIcon(iconForAlert(title, int(!cancelButton.isEmpty()) + int(!confirmButton.isEmpty())));
    box->setText(localized(title));
    if (!message.isEmpty())
        box->setInformativeText(localized(message));
    QList<QAbstractButton *> buttons;
    for (const QString &button : {cancelButton, confirmButton}) {
        if (!button.isEmpty())
            buttons << box->addButton(localized(button), QMessageBox::AcceptRole);
    }
    // With neither title given an OK button is added so the alert can still be closed; it is at
    // index 0 and reports 1000.
    if (buttons.isEmpty())
        buttons << box->addButton(QMessageBox::Ok);
    fitWindowTitle(box);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // The alert takes the keyboard while it is open; once it closes, what the
    // user types goes on into the field they were typing in (a compositor
    // may hand the focus back to the window, but not to its field).
    QPointer<QWidget> typingIn = window ? window->focusWidget() : QApplication::focusWidget();
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, callback, typingIn] {
        if (typingIn && typingIn->isVisible()) {
            typingIn->activateWindow();
            typingIn->setFocus(Qt::OtherFocusReason);
        }
        // A close without a found button (indexOf gives -1) counts as the first: with cancel and
        // confirm added, confirm reports 1001 and anything else 1000.
        const qsizetype index = std::max<qsizetype>(0, buttons.indexOf(box->clickedButton()));
        if (callback)
            callback(1000 + index);
    });
    box->open();
}

void centreOnMainWindow(QWidget *window)
{
    QRect area;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<VelMainWindow *>(widget) && widget->isVisible()) {
            area = widget->frameGeometry();
            break;
        }
    }
    if (area.isEmpty()) {
        if (QScreen *screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
    }
    if (area.isEmpty())
        return;
    // The window's frame centre lands on the area's: a 400×300 window over a main window centred
    // at (600, 400) moves to (400, 250).
    const QSize size = window->frameGeometry().size();
    window->move(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
}

} // namespace VelWindowAlert
