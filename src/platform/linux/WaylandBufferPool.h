#pragma once

#include <QImage>
#include <QRegion>
#include <QSize>

#include <array>
#include <cstdint>
#include <functional>

class WaylandClient;
struct wl_buffer;

// The shared-memory buffers a surface of the app's own draws into: two, so
// one can be drawn while the compositor still reads the other. A buffer is
// the compositor's from attach until it says it has released it; then
// `released` runs (the owner draws what waited). Each buffer remembers what
// changed since it was last drawn, for surfaces that repaint only that.
class WaylandBufferPool
{
public:
    struct Buffer {
        WaylandBufferPool *pool = nullptr;
        wl_buffer *buffer = nullptr;
        uchar *data = nullptr;
        QSize size; // pixels
        bool busy = false;
        QRegion stale; // changed since this buffer was last drawn
        // The buffer as an image (ARGB32 premultiplied is the compositor's
        // ARGB8888 on this byte order).
        QImage image() const
        {
            return QImage(data, size.width(), size.height(), size.width() * 4,
                QImage::Format_ARGB32_Premultiplied);
        }
    };

    WaylandBufferPool(WaylandClient *client, const char *name, std::function<void()> released);
    ~WaylandBufferPool();
    WaylandBufferPool(const WaylandBufferPool &) = delete;
    WaylandBufferPool &operator=(const WaylandBufferPool &) = delete;

    // A buffer of `size` pixels the compositor does not hold, made when
    // needed (one of another size is dropped first); null while the
    // compositor holds both, or when the memory cannot be had. A new buffer
    // is stale all over.
    Buffer *acquire(const QSize &size);
    // Marks the buffer as the compositor's (call just before attaching it).
    void attached(Buffer *buffer) { buffer->busy = true; }
    // Adds `changed` to what every other buffer must draw again.
    void markStale(const Buffer *except, const QRegion &changed);
    // Drops every buffer (the next acquire makes new ones).
    void clear();

private:
    void drop(Buffer &buffer);

    WaylandClient *m_client;
    const char *m_name;
    std::function<void()> m_released;
    std::array<Buffer, 2> m_buffers;
};
