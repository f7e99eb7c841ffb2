// The test's mouse and keyboard on KWin: its fake input (granted to this
// program by a desktop entry, as KWin grants it), driven by lines on standard
// input: "move X Y" (absolute, in output pixels), "click" (left button) and
// "type WORD" (lower-case letters a to z). Prints "ready" once authenticated
// and "ok" after each line has reached the compositor.
#include "fake-input-client-protocol.h"
#include "input_tool.h"

#include <linux/input-event-codes.h>

#include <cstdio>
#include <cstring>

namespace {
org_kde_kwin_fake_input *g_input = nullptr;

void global(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        g_input = static_cast<org_kde_kwin_fake_input *>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

// Evdev codes of a to z, in the order of the alphabet.
constexpr uint32_t kLetters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K,
    KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
} // namespace

int main()
{
    static const wl_registry_listener listener = {global, [](void *, wl_registry *, uint32_t) {}};
    wl_display *display = input_tool::connect(&listener);
    if (!display)
        return 1;
    if (!g_input) {
        std::fprintf(stderr, "KWin granted no fake input (version 4) to this program\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(g_input, "presenter test", "moves the pointer and types");
    wl_display_roundtrip(display);
    const int status = input_tool::serve(display, [](const char *line) {
        unsigned x = 0, y = 0;
        char word[200] = {};
        if (std::sscanf(line, "move %u %u", &x, &y) == 2) {
            org_kde_kwin_fake_input_pointer_motion_absolute(
                g_input, wl_fixed_from_int(int(x)), wl_fixed_from_int(int(y)));
        } else if (std::strncmp(line, "click", 5) == 0) {
            org_kde_kwin_fake_input_button(g_input, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
            org_kde_kwin_fake_input_button(g_input, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        } else if (std::sscanf(line, "type %199s", word) == 1) {
            for (const char *c = word; *c; ++c) {
                if (*c < 'a' || *c > 'z')
                    continue;
                org_kde_kwin_fake_input_keyboard_key(g_input, kLetters[*c - 'a'], 1);
                org_kde_kwin_fake_input_keyboard_key(g_input, kLetters[*c - 'a'], 0);
            }
        } else {
            return false;
        }
        return true;
    });
    if (status != 0)
        return status;
    org_kde_kwin_fake_input_destroy(g_input);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
