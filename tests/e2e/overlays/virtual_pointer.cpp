// The test's mouse on a wlroots compositor: a virtual pointer on the seat,
// driven by lines on standard input ("move X Y" in output pixels, "click").
// Prints "ready" once the pointer exists and "ok" after each line has reached
// the compositor.
#include "input_tool.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {
wl_seat *g_seat = nullptr;
zwlr_virtual_pointer_manager_v1 *g_manager = nullptr;

void global(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g_seat)
        g_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        g_manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

uint32_t now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}
} // namespace

int main(int argc, char **argv)
{
    // The output's size, the extent absolute moves are given in.
    const uint32_t width = argc > 2 ? uint32_t(std::stoul(argv[1])) : 1280;
    const uint32_t height = argc > 2 ? uint32_t(std::stoul(argv[2])) : 800;
    static const wl_registry_listener listener = {global, [](void *, wl_registry *, uint32_t) {}};
    wl_display *display = input_tool::connect(&listener);
    if (!display)
        return 1;
    if (!g_manager) {
        std::fprintf(stderr, "the compositor offers no virtual pointer\n");
        return 1;
    }
    zwlr_virtual_pointer_v1 *pointer
        = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_manager, g_seat);
    wl_display_roundtrip(display);
    const int status = input_tool::serve(display, [&](const char *line) {
        unsigned x = 0, y = 0;
        if (std::sscanf(line, "move %u %u", &x, &y) == 2) {
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), x, y, width, height);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (std::strncmp(line, "click", 5) == 0) {
            const uint32_t left = 0x110; // BTN_LEFT
            zwlr_virtual_pointer_v1_button(pointer, now(), left, WL_POINTER_BUTTON_STATE_PRESSED);
            zwlr_virtual_pointer_v1_frame(pointer);
            zwlr_virtual_pointer_v1_button(pointer, now(), left, WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else {
            return false;
        }
        return true;
    });
    if (status != 0)
        return status;
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
