/*
 * Swallows mouse presses over a blocked area and reports each one to its owner through the stored
 * callback.
 */
#include "VelCannotClickView.h"

#include <QMouseEvent>

VelCannotClickView::VelCannotClickView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

void VelCannotClickView::customeViewClickCallback(TouchCallback callback)
{
    m_customeViewTouchCallback = std::move(callback);
}

void VelCannotClickView::mousePressEvent(QMouseEvent *event)
{
    // Accepting stops the press from reaching the widgets underneath. The callback always receives
    // true, and only presses are handled.
    event->accept();
    if (m_customeViewTouchCallback)
        m_customeViewTouchCallback(true);
}
