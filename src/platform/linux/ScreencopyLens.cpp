#include "ScreencopyLens.h"

#include "platform/MagnifierLensWindow.h"
#include "platform/linux/KwinPointerScript.h"
#include "platform/linux/LayerShellPresenterSurface.h"
#include "platform/linux/WaylandClient.h"
#include "util/VelLog.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include <QPainter>

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {
// The layouts the compositor may copy into, as QImage reads them on this
// byte order; an unknown one is refused.
QImage::Format imageFormat(uint32_t format)
{
    switch (format) {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888:
        return QImage::Format_RGB32;
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888:
        return QImage::Format_RGBX8888;
    default:
        return QImage::Format_Invalid;
    }
}
} // namespace

struct ScreencopyLens::Listeners {
    static void buffer(void *data, zwlr_screencopy_frame_v1 *, uint32_t format, uint32_t width,
        uint32_t height, uint32_t stride)
    {
        auto *self = static_cast<ScreencopyLens *>(data);
        // The first shared-memory layout the compositor names is taken.
        if (!self->m_frameBufferKnown && imageFormat(format) != QImage::Format_Invalid) {
            self->m_frameBufferKnown = true;
            self->m_pendingFormat = format;
            self->m_pendingSize = QSize(int(width), int(height));
            self->m_pendingStride = int(stride);
        }
        if (self->m_client->screencopyVersion() < 3)
            bufferDone(data, nullptr);
    }
    static void bufferDone(void *data, zwlr_screencopy_frame_v1 *)
    {
        auto *self = static_cast<ScreencopyLens *>(data);
        if (!self->m_frame)
            return;
        if (!self->m_frameBufferKnown
            || !self->prepareBuffer(self->m_pendingFormat, self->m_pendingSize, self->m_pendingStride)) {
            self->failed();
            return;
        }
        if (self->m_frameWithDamage)
            zwlr_screencopy_frame_v1_copy_with_damage(self->m_frame, self->m_buffer);
        else
            zwlr_screencopy_frame_v1_copy(self->m_frame, self->m_buffer);
        self->m_client->flush();
    }
    static void flags(void *data, zwlr_screencopy_frame_v1 *, uint32_t flags)
    {
        static_cast<ScreencopyLens *>(data)->m_yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
    }
    static void ready(void *data, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t)
    {
        static_cast<ScreencopyLens *>(data)->copied();
    }
    static void failed(void *data, zwlr_screencopy_frame_v1 *)
    {
        static_cast<ScreencopyLens *>(data)->failed();
    }
    static void damage(void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t, uint32_t)
    {
        // Damage anywhere on the output wakes the copy; whether the copied
        // area itself changed is told by comparing the copies.
    }
    static void dmabuf(void *, zwlr_screencopy_frame_v1 *, uint32_t, uint32_t, uint32_t) { }

    static const zwlr_screencopy_frame_v1_listener frame;
};

const zwlr_screencopy_frame_v1_listener ScreencopyLens::Listeners::frame
    = {buffer, flags, ready, failed, damage, dmabuf, bufferDone};

std::unique_ptr<ScreencopyLens> ScreencopyLens::create()
{
    WaylandClient *client = WaylandClient::shared();
    if (!client || !client->compositor() || !client->shm() || !client->layerShell())
        return nullptr;
    if (!client->screencopyManager()) {
        velLog(QStringLiteral("Wayland: the compositor offers no screen copy: no lens"));
        return nullptr;
    }
    return std::unique_ptr<ScreencopyLens>(
        new ScreencopyLens(client, std::make_unique<LayerShellPresenterSurface>(client)));
}

ScreencopyLens::ScreencopyLens(WaylandClient *client, std::unique_ptr<LayerShellPresenterSurface> surface)
    : m_client(client)
    , m_surface(std::move(surface))
{
    // The pointer went to another screen, or its screen went away: what was
    // copied from the old one is not shown there.
    m_surface->setActiveChanged([this] { screenChanged(); });
    // The connection broke: the copy and its buffer were made on it.
    QObject::connect(m_client, &WaylandClient::disconnected, m_surface.get(), [this] {
        dropFrame();
        dropBuffer();
    });
}

ScreencopyLens::~ScreencopyLens()
{
    stop();
    dropBuffer();
    m_client->flush();
}

PresenterSurface *ScreencopyLens::surface() const
{
    return m_surface.get();
}

void ScreencopyLens::screenChanged()
{
    dropFrame();
    m_image = QImage();
    m_lens = QRect();
    m_source = QRect();
    m_pointer.reset();
}

bool ScreencopyLens::start(int factor)
{
    m_factor = factor;
    const auto paint = [this](QPainter &painter, const QRegion &region) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &r : region)
            painter.fillRect(r, Qt::transparent);
        if (m_image.isNull() || m_lens.isEmpty())
            return;
        // Nearest-neighbour scaling: enlarged pixels stay sharp squares.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(m_lens, m_image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(QColor(60, 60, 60), 2));
        painter.drawRect(QRectF(m_lens).adjusted(1, 1, -1, -1));
    };
    if (!m_surface->show(
            PresenterSurface::Layer::Overlay, paint, [this](const QPoint &p) { pointerMoved(p); }))
        return false;
    // Where the pointer was at the last hold, until the compositor tells the
    // new surface where it is (as it appears under it, or at the first move).
    m_source = QRect();
    if (m_pointer)
        capture(false);
    return true;
}

void ScreencopyLens::stop()
{
    dropFrame();
    if (m_surface)
        m_surface->hide();
    m_image = QImage();
    m_lens = QRect();
    m_source = QRect();
}

bool ScreencopyLens::isShown() const
{
    return m_surface && m_surface->isShown();
}

void ScreencopyLens::setFactor(int factor)
{
    if (factor == m_factor)
        return;
    m_factor = factor;
    if (isShown() && m_pointer)
        capture(false);
}

void ScreencopyLens::pointerMoved(const QPoint &pointer)
{
    m_pointer = pointer;
    const QRect screen(QPoint(0, 0), m_surface->size());
    // Near an edge the copied area stops moving while the pointer still does.
    if (MagnifierLensWindow::sourceRect(pointer, screen, m_factor) == m_source && !m_image.isNull())
        return;
    capture(false);
}

void ScreencopyLens::capture(bool withDamage)
{
    wl_output *output = m_surface->activeOutput();
    if (!m_pointer || !isShown() || !m_client->screencopyManager())
        return;
    dropFrame();
    const QRect screen(QPoint(0, 0), m_surface->size());
    const QRect source = MagnifierLensWindow::sourceRect(*m_pointer, screen, m_factor);
    // The screen under the pointer; with one screen whose object is not
    // known yet, the compositor's only one.
    if (!output)
        return;
    m_frame = zwlr_screencopy_manager_v1_capture_output_region(m_client->screencopyManager(), 0, output,
        source.x(), source.y(), source.width(), source.height());
    zwlr_screencopy_frame_v1_add_listener(m_frame, &Listeners::frame, this);
    m_frameOutput = output;
    m_frameWithDamage = withDamage && m_client->screencopyVersion() >= 2;
    m_frameBufferKnown = false;
    m_yInvert = false;
    m_frameSource = source;
    m_client->flush();
}

void ScreencopyLens::dropFrame()
{
    if (m_frame)
        zwlr_screencopy_frame_v1_destroy(m_frame);
    m_frame = nullptr;
}

void ScreencopyLens::dropBuffer()
{
    if (m_buffer)
        wl_buffer_destroy(m_buffer);
    if (m_data)
        ::munmap(m_data, m_bytes);
    m_buffer = nullptr;
    m_data = nullptr;
    m_bufferSize = QSize();
}

bool ScreencopyLens::prepareBuffer(uint32_t format, const QSize &size, int stride)
{
    if (m_buffer && format == m_format && size == m_bufferSize && stride == m_stride)
        return true;
    dropBuffer();
    uchar *data = nullptr;
    m_buffer = m_client->createShmBuffer("travik-vazade-lens", size, stride, format, &data);
    if (!m_buffer)
        return false;
    m_data = data;
    m_bytes = size_t(stride) * size_t(size.height());
    m_format = format;
    m_bufferSize = size;
    m_stride = stride;
    return true;
}

void ScreencopyLens::copied()
{
    const QRect source = m_frameSource;
    dropFrame();
    ++m_copied;
    QImage copy = QImage(m_data, m_bufferSize.width(), m_bufferSize.height(), m_stride, imageFormat(m_format))
                      .convertToFormat(QImage::Format_RGB32);
    if (m_yInvert) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 9, 0)
        copy.flip(Qt::Vertical);
#else
        copy = copy.mirrored(false, true);
#endif
    }
    // Woken by damage elsewhere on the output (the lens itself, for one):
    // the same picture is not drawn again.
    if (source != m_source || copy != m_image) {
        m_source = source;
        m_image = std::move(copy);
        place();
        ++m_drawn;
    }
    // The next copy waits until something on the output changes.
    capture(true);
}

void ScreencopyLens::failed()
{
    dropFrame();
    if (!m_toldFailure) {
        m_toldFailure = true;
        velLog(
            QStringLiteral("Wayland: the compositor's screen copy failed: the lens shows nothing until the "
                           "pointer moves"));
    }
}

void ScreencopyLens::place()
{
    const QRect screen(QPoint(0, 0), m_surface->size());
    const QRegion changed = QRegion(m_lens) + QRegion(MagnifierLensWindow::lensRect(m_source, screen));
    // Set before the update: the surface may paint at once.
    m_lens = MagnifierLensWindow::lensRect(m_source, screen);
    m_surface->update(changed);
}
