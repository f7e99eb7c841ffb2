#pragma once

#include "platform/PointerTracker.h"

#include <QTimer>

// Asks for the pointer position once per frame of the screen under it.
class PollingPointerTracker : public PointerTracker
{
public:
    PollingPointerTracker();
    ~PollingPointerTracker() override;

    void start(Handler moved) override;
    void stop() override;
    bool isRunning() const override { return m_timer.isActive(); }
    const char *method() const override { return "poll"; }

private:
    void poll();

    QTimer m_timer;
};
