#pragma once

#include <QImage>
#include <QMargins>

#include <functional>
#include <memory>

// A HUD shown above every window without ever taking the keyboard focus or
// input, where the session has no window kind of its own for that (a layer
// shell on Wayland). The HUD draws itself into an image; the surface shows
// that image anchored to the lower right of the screen.
class HudSurface
{
public:
    virtual ~HudSurface() = default;
    // Shows (or updates) the image, `margins.right()` from the screen's right
    // edge and `margins.bottom()` above its bottom edge; false when it cannot.
    virtual bool show(const QImage &image, const QMargins &margins) = 0;
    virtual void hide() = 0;
    virtual bool isShown() const = 0;

    // A surface when the session needs one and the compositor has it, else
    // null: the HUD then is an ordinary top-level window.
    static std::unique_ptr<HudSurface> create();
    using Factory = std::function<std::unique_ptr<HudSurface>()>;
    // Tests put their own surface in; an empty factory restores the session's.
    static void setFactory(Factory factory);
};
