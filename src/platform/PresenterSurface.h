#pragma once

#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

// A presenter overlay over the whole screen, above every window (full-screen
// slides included), never given the keyboard focus. A Wayland client learns
// where the pointer is only over its own surfaces, so while shown this one
// takes the pointer input of the whole screen and reports every move: the
// price is that a click during the hold reaches the overlay, not the window
// below. On KWin, whose scripts can read the pointer anywhere, it takes no
// input and the moves come from such a script. The tool paints only what
// changed, when the compositor is ready for the next frame.
class PresenterSurface
{
public:
    enum class Layer {
        Top, // above windows, but (on sway) below a full-screen one
        Overlay, // above everything, full-screen windows included
    };
    // Paints `region` (surface coordinates, the painter clipped to it) of an
    // image that holds the previous frame elsewhere: every pixel of the region
    // must be painted, transparent ones included.
    using Paint = std::function<void(QPainter &painter, const QRegion &region)>;
    // The pointer in surface coordinates (the output's, top-left origin).
    using Moved = std::function<void(const QPoint &position)>;

    virtual ~PresenterSurface() = default;
    // Maps the surface and paints all of it; false when the compositor did
    // not place it (then nothing is shown).
    virtual bool show(Layer layer, Paint paint, Moved moved) = 0;
    // Asks for `changed` to be painted again at the compositor's next frame.
    virtual void update(const QRegion &changed) = 0;
    virtual void hide() = 0;
    virtual bool isShown() const = 0;
    virtual QSize size() const = 0;
    // Where the pointer was last seen over the surface, if it was.
    virtual std::optional<QPoint> pointer() const = 0;
    // For measurements: the frames sent to the compositor since the surface
    // was made.
    virtual int framesDrawn() const = 0;
    // Whether the pointer comes from the compositor's own script (KWin)
    // rather than from the surface's input.
    virtual bool pointerFromScript() const { return false; }
    // Where the screen the compositor shows the surface on sits in the
    // desktop's layout (its top-left corner), once the compositor has said.
    virtual std::optional<QPoint> screenOrigin() const { return std::nullopt; }

    // What the surface shows, for the app's state query: `shape` is the
    // tool's drawn part (the clear circle, the dot) in surface coordinates;
    // the tool is visible once that is drawn (nothing is before the pointer
    // is known).
    QJsonObject state(const QRect &shape) const
    {
        const std::optional<QPoint> at = pointer();
        const std::optional<QPoint> origin = screenOrigin();
        return QJsonObject {{QStringLiteral("visible"), isShown() && !shape.isEmpty()},
            {QStringLiteral("shown"), isShown()}, {QStringLiteral("width"), size().width()},
            {QStringLiteral("height"), size().height()},
            {QStringLiteral("pointer"),
                at ? QJsonObject {{QStringLiteral("x"), at->x()}, {QStringLiteral("y"), at->y()}}
                   : QJsonObject {}},
            {QStringLiteral("shape"),
                QJsonObject {{QStringLiteral("x"), shape.x()}, {QStringLiteral("y"), shape.y()},
                    {QStringLiteral("width"), shape.width()}, {QStringLiteral("height"), shape.height()}}},
            {QStringLiteral("screen"),
                origin ? QJsonObject {{QStringLiteral("x"), origin->x()}, {QStringLiteral("y"), origin->y()}}
                       : QJsonObject {}},
            {QStringLiteral("pointerFromScript"), pointerFromScript()},
            {QStringLiteral("frames"), framesDrawn()}};
    }

    // A surface where the session shows presenter overlays as layer-shell
    // surfaces of the app's own Wayland connection, or as full-screen
    // XWayland windows (GNOME); null elsewhere.
    static std::unique_ptr<PresenterSurface> create();
    using Factory = std::function<std::unique_ptr<PresenterSurface>()>;
    // Tests put their own surface in; an empty factory restores the session's.
    static void setFactory(Factory factory);
};
