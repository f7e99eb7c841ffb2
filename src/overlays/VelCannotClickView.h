#pragma once

#include <QWidget>

#include <functional>

// Catches clicks over an area whose controls must not be used: draws nothing,
// tells its owner, and keeps the click from the controls under it.
class VelCannotClickView : public QWidget
{
    Q_OBJECT
public:
    using TouchCallback = std::function<void(bool)>;

    explicit VelCannotClickView(QWidget *parent = nullptr);

    void customeViewClickCallback(TouchCallback callback);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    TouchCallback m_customeViewTouchCallback;
};
