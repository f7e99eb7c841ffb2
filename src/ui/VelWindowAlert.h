#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// The alerts of the account, update and feedback windows: a sheet on the
// window itself, with the texts localized here. Cancel, then confirm, are
// added only when their titles are not empty; the informative text only when
// the message is not empty. The callback gets the button's return code
// (1000 for the first button added, 1001 for the second).
namespace VelWindowAlert {
void showMessgeWithTitle(QWidget *window, const QString &title, const QString &cancelButton,
    const QString &confirmButton, const QString &message, std::function<void(qint64 response)> callback = {});

// Places a window in the middle of the main window (or of the screen when
// the main window is not shown).
void centreOnMainWindow(QWidget *window);

// The icon an alert of this title (its localization key) shows: something
// done informs, a choice between two buttons asks, anything else warns.
QMessageBox::Icon iconForAlert(const QString &titleKey, int buttonCount);

// Makes the alert wide enough for its window title (the product's name),
// which window managers otherwise cut on a small box.
void fitWindowTitle(QMessageBox *box);
} // namespace VelWindowAlert
