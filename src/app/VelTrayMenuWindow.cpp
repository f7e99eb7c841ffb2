/*
 * Mirrors a QMenu as a frameless dialog of flat buttons. Each popup() throws away the old buttons,
 * builds new ones from the menu's current actions, fixes the size, shows and focuses the window.
 * Clicking a plain item hides the window first and then triggers the action. Clicking a submenu
 * item pops that submenu up beside its button. Losing activation or pressing Escape hides the
 * window, and state() reports the listed buttons with their geometry as JSON.
 */
#include "VelTrayMenuWindow.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

VelTrayMenuWindow::VelTrayMenuWindow(QMenu *menu, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_menu(menu)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("trayMenuWindow"));
    setWindowTitle(QStringLiteral("Travik Vazade"));
    m_layout->setContentsMargins(4, 4, 4, 4);
    m_layout->setSpacing(0);
    setStyleSheet(QStringLiteral("#trayMenuWindow{background:palette(window);border:1px solid palette(mid);}"
                                 "QPushButton{text-align:left;padding:6px 16px;border:none;}"
                                 "QPushButton:hover,QPushButton:focus{background:palette(highlight);"
                                 "color:palette(highlighted-text);}"));
}

void VelTrayMenuWindow::rebuild()
{
    // Empties the layout from the front and deletes each button built by the previous rebuild, so
    // repeated popups never pile up buttons.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The menu is held through a QPointer, so once the menu is destroyed the window just stays
    // empty.
    if (!m_menu)
        return;
    for (QAction *action : m_menu->actions()) {
        // Hidden actions and separators get no button, so the list has no dividers.
        if (!action->isVisible() || action->isSeparator())
            continue;
        // Mnemonic markers are dropped, so "&Quit" shows as "Quit".
        auto *button = new QPushButton(action->text().remove(QLatin1Char('&')), this);
        // The action's object name is copied so state() can report items by name.
        button->setObjectName(action->objectName());
        button->setEnabled(action->isEnabled());
        button->setFlat(true);
        if (QMenu *submenu = action->menu()) {
            // A submenu pops up beside its button: a window of the app is under it.
            button->setText(button->text() + QStringLiteral("  ▸"));
            connect(button, &QPushButton::clicked, this,
                [button, submenu] { submenu->popup(button->mapToGlobal(QPoint(button->width(), 0))); });
            // rebuild runs on every popup, so without UniqueConnection the same submenu would gain
            // one more hide connection each time.
            connect(submenu, &QMenu::triggered, this, &QWidget::hide, Qt::UniqueConnection);
        } else {
            // Guards against the action being deleted between the rebuild and the click; a deleted
            // action is then skipped.
            QPointer<QAction> chosen(action);
            connect(button, &QPushButton::clicked, this, [this, chosen] {
                hide();
                if (chosen)
                    chosen->trigger();
            });
        }
        m_layout->addWidget(button);
    }
}

void VelTrayMenuWindow::popup()
{
    rebuild();
    // A fixed size: tiling compositors float a window that cannot be resized.
    setFixedSize(sizeHint().expandedTo(QSize(200, 0)));
    show();
    raise();
    activateWindow();
    // Puts keyboard focus on a button, so the keyboard works at once without a mouse click.
    if (QWidget *first = findChild<QPushButton *>())
        first->setFocus();
}

QJsonObject VelTrayMenuWindow::state() const
{
    QJsonArray items;
    for (const QPushButton *button : findChildren<QPushButton *>()) {
        // Only the buttons' own visibility counts, so items are still listed while the window
        // itself is hidden; the geometry is in window coordinates.
        if (!button->isVisibleTo(this))
            continue;
        const QRect r = button->geometry();
        items.append(QJsonObject {{QStringLiteral("name"), button->objectName()},
            {QStringLiteral("text"), button->text()},
            {QStringLiteral("rect"), QJsonArray {r.x(), r.y(), r.width(), r.height()}}});
    }
    return QJsonObject {{QStringLiteral("visible"), isVisible()}, {QStringLiteral("items"), items}};
}

void VelTrayMenuWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Like a menu: a click elsewhere closes it (a submenu of its own keeps it).
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()
        && !QApplication::activePopupWidget()) {
        // The check runs again on the next event-loop pass, so a change of activation that settles
        // right away, such as a submenu popup taking over, does not close the window.
        QTimer::singleShot(0, this, [this] {
            if (!isActiveWindow() && !QApplication::activePopupWidget())
                hide();
        });
    }
}

void VelTrayMenuWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    // Any key other than Escape gets the default widget handling.
    QWidget::keyPressEvent(event);
}
