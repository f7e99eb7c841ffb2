#include "VelWindowAlert.h"

#include "settings/RakLocalizedString.h"
#include "ui/VelMainWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace VelWindowAlert {

QString localized(const QString &key)
{
    return key.isEmpty() ? QString() : RakLocalizedString::rakAppLocalizedString(key);
}

void showMessgeWithTitle(QWidget *window, const QString &title, const QString &cancelButton,
    const QString &confirmButton, const QString &message, std::function<void(qint64)> callback)
{
    auto *box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("velAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(localized(title));
    if (!message.isEmpty())
        box->setInformativeText(localized(message));
    QList<QAbstractButton *> buttons;
    for (const QString &button : {cancelButton, confirmButton}) {
        if (!button.isEmpty())
            buttons << box->addButton(localized(button), QMessageBox::AcceptRole);
    }
    if (buttons.isEmpty())
        buttons << box->addButton(QMessageBox::Ok);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, callback] {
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
    const QSize size = window->frameGeometry().size();
    window->move(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
}

} // namespace VelWindowAlert
