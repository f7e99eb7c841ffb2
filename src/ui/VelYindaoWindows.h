#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class VelYindaoWindows;
}

// The usage guide: where to get help, next to the support QR code.
class VelYindaoWindows : public QWidget
{
    Q_OBJECT
public:
    explicit VelYindaoWindows(QWidget *parent = nullptr);
    ~VelYindaoWindows() override;

    Ui::VelYindaoWindows *view() const { return ui.get(); }
    void init_uidata();

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::VelYindaoWindows> ui;
    bool m_centred = false;
};
