#include "KwinFakeInputKeyboard.h"

#include "platform/linux/WaylandClient.h"
#include "util/VelLog.h"

#include "fake-input-client-protocol.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

namespace {
// wl_keyboard's key states, which the fake input's keyboard_key takes.
constexpr uint32_t kReleased = 0;
constexpr uint32_t kPressed = 1;
} // namespace

std::unique_ptr<KwinFakeInputKeyboard> KwinFakeInputKeyboard::create(WaylandClient *client)
{
    if (!client || !client->kwinFakeInput())
        return nullptr;
    // Once: KWin makes one input device per bound fake input and ignores
    // its keys until it is authenticated.
    org_kde_kwin_fake_input_authenticate(client->kwinFakeInput(), "Travik Vazade",
        "Types the paste key after voice typing puts the recognized text on the clipboard");
    client->flush();
    velLog(QStringLiteral("Wayland: the paste key is typed through KWin's fake input"));
    return std::unique_ptr<KwinFakeInputKeyboard>(new KwinFakeInputKeyboard(client));
}

KwinFakeInputKeyboard::KwinFakeInputKeyboard(WaylandClient *client)
    : m_client(client)
{
    static_assert(kLeftCtrl == KEY_LEFTCTRL && kLeftShift == KEY_LEFTSHIFT && kV == KEY_V);
}

bool KwinFakeInputKeyboard::key(uint32_t code, bool down)
{
    if (m_client->isBroken())
        return false;
    org_kde_kwin_fake_input_keyboard_key(m_client->kwinFakeInput(), code, down ? kPressed : kReleased);
    return true;
}

bool KwinFakeInputKeyboard::flush()
{
    return m_client->flush();
}
