// What the test's input tools (KWin's fake input, the wlroots virtual
// pointer) share: the connection to the compositor, and the loop that takes
// one command a line from standard input and answers "ok" once it has reached
// the compositor.
#pragma once

#include <wayland-client.h>

#include <cstdio>

namespace input_tool {

// Connects and binds what `listener` picks from the registry; nullptr (with
// the reason on standard error) when there is no Wayland display.
inline wl_display *connect(const wl_registry_listener *listener)
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland display\n");
        return nullptr;
    }
    wl_registry_add_listener(wl_display_get_registry(display), listener, nullptr);
    wl_display_roundtrip(display);
    return display;
}

// Prints "ready", then hands each line to `apply` (false: not a command, no
// answer) until standard input ends. 1 when the compositor went away.
template<typename Apply> int serve(wl_display *display, Apply apply)
{
    std::printf("ready\n");
    std::fflush(stdout);
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        if (!apply(line))
            continue;
        if (wl_display_roundtrip(display) < 0)
            return 1;
        std::printf("ok\n");
        std::fflush(stdout);
    }
    return 0;
}

} // namespace input_tool
