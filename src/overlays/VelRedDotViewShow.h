#pragma once

#include "overlays/VelPresenterTools.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class PointerTracker;

// The digital laser dot: a disc of the user's colour centred on the pointer.
class VelRedDotViewShow : public QObject, public VelPresenterTool
{
    Q_OBJECT
public:
    static VelRedDotViewShow &sharedVelRedDotViewShow();
    ~VelRedDotViewShow() override;

    void showView() override;
    void dismissView() override;
    void changeDisplayRadiusWithAdd(bool add) override;
    void beginEventMonitor();

    QWidget *speechWindow() const { return m_speechWindow; }
    QWidget *windowView() const { return m_windowView; }

protected:
    VelRedDotViewShow();

private:
    void makeWindow();
    void prepareContentView(double r);
    void placeAt(const QPoint &globalPointer, double r);

    QPointer<QWidget> m_speechWindow;
    QPointer<QWidget> m_windowView;
    std::unique_ptr<PointerTracker> m_tracker;
};
