#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class VelAboutUSWindow;
}

// The maker's name.
class VelAboutUSWindow : public QWidget
{
    Q_OBJECT
public:
    explicit VelAboutUSWindow(QWidget *parent = nullptr);
    ~VelAboutUSWindow() override;

    Ui::VelAboutUSWindow *view() const { return ui.get(); }
    void init_uidata();

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::VelAboutUSWindow> ui;
    bool m_centred = false;
};
