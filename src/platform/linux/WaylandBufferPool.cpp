#include "WaylandBufferPool.h"

#include "platform/linux/WaylandClient.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

WaylandBufferPool::WaylandBufferPool(WaylandClient *client, const char *name, std::function<void()> released)
    : m_client(client)
    , m_name(name)
    , m_released(std::move(released))
{
}

WaylandBufferPool::~WaylandBufferPool()
{
    clear();
}

void WaylandBufferPool::drop(Buffer &b)
{
    if (b.buffer)
        wl_buffer_destroy(b.buffer);
    if (b.data)
        ::munmap(b.data, size_t(b.size.width()) * size_t(b.size.height()) * 4);
    b = Buffer {};
}

void WaylandBufferPool::clear()
{
    for (Buffer &b : m_buffers)
        drop(b);
}

void WaylandBufferPool::markStale(const Buffer *except, const QRegion &changed)
{
    for (Buffer &b : m_buffers) {
        if (&b != except && b.buffer)
            b.stale += changed;
    }
}

WaylandBufferPool::Buffer *WaylandBufferPool::acquire(const QSize &size)
{
    if (size.isEmpty())
        return nullptr;
    for (Buffer &b : m_buffers) {
        if (b.buffer && !b.busy && b.size != size)
            drop(b);
    }
    for (Buffer &b : m_buffers) {
        if (b.buffer && !b.busy)
            return &b;
    }
    for (Buffer &b : m_buffers) {
        if (b.buffer)
            continue;
        uchar *data = nullptr;
        b.buffer = m_client->createShmBuffer(m_name, size, size.width() * 4, WL_SHM_FORMAT_ARGB8888, &data);
        if (!b.buffer)
            return nullptr;
        b.pool = this;
        b.data = data;
        b.size = size;
        b.stale = QRegion(QRect(QPoint(0, 0), size));
        static const wl_buffer_listener listener = {[](void *data, wl_buffer *) {
            auto *buffer = static_cast<Buffer *>(data);
            buffer->busy = false;
            if (buffer->pool->m_released)
                buffer->pool->m_released();
        }};
        wl_buffer_add_listener(b.buffer, &listener, &b);
        return &b;
    }
    return nullptr;
}
