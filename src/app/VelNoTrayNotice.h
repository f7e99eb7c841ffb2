#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Without a tray host (GNOME without an AppIndicator extension, say) the
// main window is the app's only visible part: closing it hides it, and the
// first close of a launch says so, with how to bring the window back.
class VelNoTrayNotice : public QObject
{
    Q_OBJECT
public:
    // `trayAvailable` is asked at each close (a tray host may come and go).
    explicit VelNoTrayNotice(
        QWidget *window, std::function<bool()> trayAvailable = {}, QObject *parent = nullptr);

    // The notice shown, while it is open.
    QMessageBox *notice() const { return m_notice; }
    bool told() const { return m_told; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<bool()> m_trayAvailable;
    QPointer<QMessageBox> m_notice;
    bool m_told = false;
};
