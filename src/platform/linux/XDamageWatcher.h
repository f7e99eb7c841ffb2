#pragma once

#include <QRegion>

#include <functional>
#include <memory>

class QSocketNotifier;
typedef struct _XDisplay Display;

// Tells when part of the X screen changed: XDamage on the root window, on an
// X connection of its own read through a QSocketNotifier, so nothing runs
// while the screen stays still. One event per change batch (the damage is
// taken away at each report), with the changed area in root coordinates.
class XDamageWatcher
{
public:
    using Changed = std::function<void(const QRegion &changed)>;

    // Null (with the reason logged once) where the server has no XDamage.
    static std::unique_ptr<XDamageWatcher> open();
    ~XDamageWatcher();

    void start(Changed changed);
    void stop();

private:
    XDamageWatcher(Display *display, int eventBase);
    void drain();

    Display *m_display;
    int m_eventBase;
    unsigned long m_damage = 0;
    QSocketNotifier *m_notifier = nullptr;
    Changed m_changed;
};
