/*
 * Declares the instructions window: accessors hand out the generated form's widgets, and the slots
 * serve its buttons. Because m_ui owns an incomplete type, the destructor is defined in the source
 * file.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class VelPartialZoomViewShow;
namespace Ui {
class VelMagnifierInstructionsWindow;
}

// Explains how the magnifier works on this desktop, until the user ticks
// "不再弹出".
class VelMagnifierInstructionsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VelMagnifierInstructionsWindow(VelPartialZoomViewShow *delegate, QWidget *parent = nullptr);
    ~VelMagnifierInstructionsWindow() override;

    QLabel *titleLabel() const;
    QPushButton *okButton() const;
    QCheckBox *noMoreBtn() const;
    QPushButton *goBtn() const;

    void closeWindowAction();
    void setSwitch(bool checked);
    void clickMeToOpenZoom();

private:
    std::unique_ptr<Ui::VelMagnifierInstructionsWindow> m_ui;
    // Not owned; may be null.
    VelPartialZoomViewShow *m_delegate = nullptr;
};
