#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include <memory>
#include <optional>

class LayerShellPresenterSurface;
class PresenterSurface;
class WaylandClient;
struct wl_buffer;
struct wl_output;
struct zwlr_screencopy_frame_v1;

// The magnifier's lens in a wlroots session: the screen around the pointer,
// copied by the compositor (screen copy) and shown enlarged beside the
// pointer on a full-output overlay surface, which also tells where the
// pointer is. With several screens, the lens is on the screen under the
// pointer and copies that screen, at its own pixels (a 2x screen gives twice
// the detail). Damage-driven: a new copy is drawn only when the compositor
// reports a change under the copied area or the pointer moved; with nothing
// moving, nothing is copied or drawn.
class ScreencopyLens
{
public:
    // Null where the compositor offers no screen copy or layer shell.
    static std::unique_ptr<ScreencopyLens> create();
    ~ScreencopyLens();

    bool start(int factor);
    void stop();
    void setFactor(int factor);
    bool isShown() const;

    // For tests and measurements: copies received and copies drawn.
    int framesCopied() const { return m_copied; }
    int framesDrawn() const { return m_drawn; }
    // For measurements: the overlay the lens is drawn on.
    PresenterSurface *surface() const;

private:
    ScreencopyLens(WaylandClient *client, std::unique_ptr<LayerShellPresenterSurface> surface);
    void screenChanged();
    void pointerMoved(const QPoint &pointer);
    void capture(bool withDamage);
    void dropFrame();
    bool prepareBuffer(uint32_t format, const QSize &size, int stride);
    void dropBuffer();
    void copied();
    void failed();
    void place();

    struct Listeners;
    friend struct Listeners;

    WaylandClient *m_client;
    std::unique_ptr<LayerShellPresenterSurface> m_surface;
    wl_output *m_frameOutput = nullptr; // the screen the pending copy is of

    zwlr_screencopy_frame_v1 *m_frame = nullptr;
    bool m_frameWithDamage = false;
    bool m_frameBufferKnown = false;
    bool m_yInvert = false;
    QRegion m_frameDamage;
    QRect m_frameSource; // the area the pending copy is of

    // The buffer copies land in.
    wl_buffer *m_buffer = nullptr;
    uchar *m_data = nullptr;
    size_t m_bytes = 0;
    uint32_t m_format = 0;
    QSize m_bufferSize;
    int m_stride = 0;
    uint32_t m_pendingFormat = 0;
    QSize m_pendingSize;
    int m_pendingStride = 0;

    int m_factor = 2;
    std::optional<QPoint> m_pointer;
    QRect m_source; // the copied area, output coordinates
    QRect m_lens; // where the lens is drawn
    QImage m_image; // the last copy
    int m_copied = 0;
    int m_drawn = 0;
    bool m_toldFailure = false;
};
