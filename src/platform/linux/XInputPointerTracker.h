#pragma once

#include "platform/PointerTracker.h"

#include <QPoint>
#include <QTimer>

#include <memory>

class QSocketNotifier;
struct _XDisplay;

// Follows the pointer through XInput2 raw motion events on a connection of
// its own: nothing is asked of the X server while the pointer rests, and each
// burst of motion costs one position query, at most one per frame of the
// screen (a mouse reports far more often than anything can be drawn). A
// pointer warped by a program
// makes no raw motion; a slow check catches those.
class XInputPointerTracker : public PointerTracker
{
public:
    // Null (with the reason logged once) when the display has no XInput 2.
    static std::unique_ptr<XInputPointerTracker> open();
    static constexpr int kWarpCheckMs = 250;
    ~XInputPointerTracker() override;

    void start(Handler moved) override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    const char *method() const override { return "xi2-raw-motion"; }

private:
    XInputPointerTracker(_XDisplay *display, int opcode);
    void selectRawMotion(bool on);
    void drain();
    void report();

    _XDisplay *m_display = nullptr;
    int m_opcode = 0;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_warpCheck;
    QTimer m_frame;
    bool m_pending = false;
    bool m_running = false;
};
