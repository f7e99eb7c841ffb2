#include "MagnifierLensWindow.h"

#include "platform/PointerTracker.h"
#include "platform/linux/XDamageWatcher.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <algorithm>

MagnifierLensWindow::MagnifierLensWindow()
{
    setObjectName(QStringLiteral("MagnifierLensWindow"));
    setTitle(QStringLiteral("Travik Vazade magnifier"));
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
        | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint);
    resize(kLensSize, kLensSize);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        // Driven by events: the frame ends, and a copy asked for during it
        // is made now.
        if (!m_damage) {
            frame();
            return;
        }
        if (m_pending) {
            m_pending = false;
            frame();
            m_frameTimer.start();
        }
    });
}

MagnifierLensWindow::~MagnifierLensWindow()
{
    stop();
}

void MagnifierLensWindow::setFactor(int factor)
{
    m_factor = std::clamp(factor, kMinFactor, kMaxFactor);
    m_lastPointer = {-1, -1};
    if (isVisible())
        schedule();
}

QRect MagnifierLensWindow::sourceRect(const QPoint &pointer, const QRect &screen, int factor)
{
    const int side = kLensSize / factor;
    QRect source(pointer.x() - side / 2, pointer.y() - side / 2, side, side);
    // Near an edge the copied area stays on the screen (the pointer is then
    // off-centre in the lens) rather than copying nothing.
    source.moveLeft(std::clamp(source.left(), screen.left(), screen.right() + 1 - side));
    source.moveTop(std::clamp(source.top(), screen.top(), screen.bottom() + 1 - side));
    return source;
}

QRect MagnifierLensWindow::lensRect(const QRect &source, const QRect &screen)
{
    // Below and to the right of the copied area, flipped to the other side
    // where the screen ends. Flipping across the whole copied area keeps the
    // two apart on that axis.
    int x = source.right() + 1 + kGap;
    if (x + kLensSize > screen.right() + 1)
        x = source.left() - kGap - kLensSize;
    int y = source.bottom() + 1 + kGap;
    if (y + kLensSize > screen.bottom() + 1)
        y = source.top() - kGap - kLensSize;
    y = std::clamp(y, screen.top(), screen.bottom() + 1 - kLensSize);
    return QRect(x, y, kLensSize, kLensSize);
}

void MagnifierLensWindow::start()
{
    m_lastPointer = {-1, -1};
    m_pending = false;
    m_copied = 0;
    const QScreen *screen = this->screen();
    const qreal hz = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    m_frameTimer.setInterval(qMax(1, int(1000.0 / hz)));
    if (!m_triedDamage) {
        m_triedDamage = true;
        m_damage = XDamageWatcher::open();
    }
    if (m_damage) {
        // Watched before the first copy, so that no change falls between.
        // Changes elsewhere (the lens itself, for one) are not copied.
        m_frameTimer.setSingleShot(true);
        m_damage->start([this](const QRegion &changed) {
            if (changed.intersects(m_source))
                schedule();
        });
        if (!m_tracker)
            m_tracker = PointerTracker::create();
        m_tracker->start([this](const QPoint &) { schedule(); });
    }
    frame();
    show();
    raise();
    if (!m_damage) {
        // Nothing tells when the screen changes: copied every frame.
        m_frameTimer.setSingleShot(false);
        m_frameTimer.start();
    }
}

void MagnifierLensWindow::stop()
{
    m_frameTimer.stop();
    m_pending = false;
    if (m_tracker)
        m_tracker->stop();
    if (m_damage)
        m_damage->stop();
    hide();
}

void MagnifierLensWindow::schedule()
{
    if (m_frameTimer.isActive()) {
        m_pending = true;
        return;
    }
    frame();
    m_frameTimer.start();
}

void MagnifierLensWindow::frame()
{
    const QPoint pointer = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect geometry = screen->geometry();
    const QRect source = sourceRect(pointer, geometry, m_factor);
    if (pointer != m_lastPointer) {
        m_lastPointer = pointer;
        setGeometry(lensRect(source, geometry));
    }
    m_source = source;
    const QPoint local = source.topLeft() - geometry.topLeft();
    m_image = screen->grabWindow(0, local.x(), local.y(), source.width(), source.height()).toImage();
    ++m_copied;
    update();
}

void MagnifierLensWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Nearest-neighbour scaling: enlarged pixels stay sharp squares.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!m_image.isNull())
        painter.drawImage(QRect(0, 0, width(), height()), m_image);
    painter.setPen(QPen(QColor(60, 60, 60), 2));
    painter.drawRect(QRectF(1, 1, width() - 2, height() - 2));
}
