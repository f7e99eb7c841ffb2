#pragma once

#include <QImage>
#include <QMargins>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

// A HUD shown above every window without ever taking the keyboard focus or
// input, where the session has no window kind of its own for that (a layer
// shell on Wayland). The HUD draws itself into an image; the surface shows
// that image anchored to the lower right of the screen of the focused
// window, at that screen's scale.
class HudSurface
{
public:
    virtual ~HudSurface() = default;
    // Shows (or updates) the image, `margins.right()` from the screen's right
    // edge and `margins.bottom()` above its bottom edge; false when it cannot.
    // The image's device pixel ratio is the scale it was drawn at: its size
    // over that ratio is the HUD's size on screen.
    virtual bool show(const QImage &image, const QMargins &margins) = 0;
    virtual void hide() = 0;
    virtual bool isShown() const = 0;
    // The scale the next image should be drawn at: that of the screen the HUD
    // will show on (1.5 on a screen at 150 %).
    virtual qreal scale() const { return 1.0; }
    // Called when that scale changes while the HUD is shown: the owner draws
    // the image again.
    virtual void setRescaled(std::function<void()> rescaled) { (void)rescaled; }
    // Where the HUD is on the desktop (the screen's place in the layout plus
    // the anchoring), once the compositor has said which screen; for the
    // state query.
    virtual std::optional<QRect> frame() const { return std::nullopt; }
    // The scale the compositor was told the HUD's pixels have.
    virtual qreal bufferScale() const { return 1.0; }

    // A surface when the session needs one and the compositor has it, else
    // null: the HUD then is an ordinary top-level window.
    static std::unique_ptr<HudSurface> create();
    using Factory = std::function<std::unique_ptr<HudSurface>()>;
    // Tests put their own surface in; an empty factory restores the session's.
    static void setFactory(Factory factory);
};
