#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

class QMenu;
class QVBoxLayout;

// The tray menu where it cannot pop up as a menu: a tray host without menu
// support (swaybar) asks the app for its context menu, and on Wayland a menu
// pops up only under a window of the app, which may all be closed. This small
// window lists the menu's items instead; its fixed size makes tiling
// compositors float it. It closes on a choice, on Escape and when it loses
// the focus.
class VelTrayMenuWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VelTrayMenuWindow(QMenu *menu, QWidget *parent = nullptr);

    // Shows the menu's items as they are now.
    void popup();
    // {"visible", "items": [{"name", "text", "rect": [x, y, w, h] in the window}]}
    QJsonObject state() const;

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();

    QPointer<QMenu> m_menu;
    QVBoxLayout *m_layout = nullptr;
};
