#include "VelRedDotViewShow.h"

#include "overlays/VelOverlayWindow.h"
#include "overlays/VelPresenterNotice.h"
#include "overlays/VelScreenGeometry.h"
#include "platform/DesktopSession.h"
#include "platform/DisplayServer.h"
#include "platform/PointerTracker.h"
#include "platform/PresenterBackends.h"
#include "platform/PresenterSurface.h"
#include "settings/VelLangugeMKey.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelUiState.h"

#include <QCursor>
#include <QPainter>
#include <QRegion>

namespace {
// The disc itself: its colour fills the inscribed circle, the corners stay clear.
class LaserDotDisc : public QWidget
{
public:
    explicit LaserDotDisc(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("windowView"));
        setAttribute(Qt::WA_TranslucentBackground);
    }
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(rect()));
    }
};

double currentRadius()
{
    return VelPresenterGeometry::laserDotRadius(VelLangugeMKey::sharedVelLangugeMKey().indexOfShumaguang());
}
} // namespace

VelRedDotViewShow &VelRedDotViewShow::sharedVelRedDotViewShow()
{
    static VelRedDotViewShow *instance = new VelRedDotViewShow;
    return *instance;
}

VelRedDotViewShow::VelRedDotViewShow()
{
    // On a Wayland surface: shown once the dot is drawn at the pointer;
    // elsewhere while its window is.
    VelUiState::registerProvider(QStringLiteral("laserDot"), [this] {
        if (m_surface)
            return m_surface->state(m_dot);
        return QJsonObject {{QStringLiteral("visible"), m_speechWindow && m_speechWindow->isVisible()}};
    });
}

VelRedDotViewShow::~VelRedDotViewShow()
{
    delete m_speechWindow;
}

void VelRedDotViewShow::showOnSurface()
{
    if (!m_triedSurface) {
        m_triedSurface = true;
        m_surface = PresenterSurface::create();
    }
    if (!m_surface)
        return;
    m_dot = QRect();
    m_lastPointer.reset();
    m_dotColor = VelLangugeMKey::sharedVelLangugeMKey().elecMouseColor();
    const auto paint = [this](QPainter &painter, const QRegion &region) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect &r : region)
            painter.fillRect(r, Qt::transparent);
        if (m_dot.isEmpty())
            return;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_dotColor);
        painter.drawEllipse(QRectF(m_dot));
    };
    // Nothing until the new surface learns where the pointer is (the
    // compositor tells it once mapped, or KWin's script at its start): not
    // where the last hold left it.
    // A surface the compositor did not place is tried again at the next hold.
    m_surface->show(
        PresenterSurface::Layer::Overlay, paint, [this](const QPoint &p) { moveDotOnSurface(p); });
}

void VelRedDotViewShow::moveDotOnSurface(const QPoint &pointer)
{
    m_lastPointer = pointer;
    const int r = qRound(currentRadius());
    const QRect dot(pointer.x() - r, pointer.y() - r, 2 * r, 2 * r);
    if (dot == m_dot)
        return;
    const QRegion changed = QRegion(m_dot.adjusted(-1, -1, 1, 1)) + QRegion(dot.adjusted(-1, -1, 1, 1));
    m_dot = dot;
    if (m_surface)
        m_surface->update(changed);
}

void VelRedDotViewShow::makeWindow()
{
    auto *window = new QWidget;
    window->setObjectName(QStringLiteral("VelRedDotViewShow"));
    VelOverlayWindow::prepare(window, QStringLiteral("Travik Vazade laser dot"));
    m_speechWindow = window;
    m_windowView = new LaserDotDisc(window);
}

void VelRedDotViewShow::prepareContentView(double r)
{
    const int side = qRound(2 * r);
    m_speechWindow->resize(side, side);
    m_windowView->setGeometry(0, 0, side, side);
    // Without a compositor the square's corners would show black: the window
    // itself becomes the disc.
    if (DisplayServer::compositingActive())
        m_speechWindow->clearMask();
    else
        m_speechWindow->setMask(QRegion(0, 0, side, side, QRegion::Ellipse));
    m_windowView->update();
}

void VelRedDotViewShow::placeAt(const QPoint &globalPointer, double r)
{
    // (p.x − r, p.y − r) in system terms is the disc's lower-left corner;
    // converted as a rectangle it lands centred on the pointer's pixel.
    const VelScreenGeometry geometry = VelScreenGeometry::current();
    const QPointF p = geometry.toSystem(globalPointer);
    const QRect frame = geometry.toQt(QRectF(p.x() - r, p.y() - r, 2 * r, 2 * r));
    if (m_speechWindow->pos() != frame.topLeft())
        m_speechWindow->move(frame.topLeft());
}

void VelRedDotViewShow::showView()
{
    if (VelPresenterNotice::refuseOverlay(QStringLiteral("FS数码光")))
        return;
    // The compositor's layer shell, where there is one, else a full-screen
    // XWayland window: a window of ours that follows the X pointer could
    // neither stay above the others nor follow the pointer there.
    if (PresenterBackends::drawsOnSurface(DesktopSession::current())) {
        showOnSurface();
        return;
    }
    if (!m_speechWindow)
        makeWindow();
    const double r = currentRadius();
    prepareContentView(r);
    placeAt(QCursor::pos(), r);
    static_cast<LaserDotDisc *>(m_windowView.data())->color
        = VelLangugeMKey::sharedVelLangugeMKey().elecMouseColor();
    m_speechWindow->show();
    m_speechWindow->raise();
    beginEventMonitor();
}

void VelRedDotViewShow::beginEventMonitor()
{
    if (!m_tracker)
        m_tracker = PointerTracker::create();
    const double r = currentRadius();
    m_tracker->start([this, r](const QPoint &global) {
        if (m_speechWindow)
            placeAt(global, r);
    });
}

void VelRedDotViewShow::dismissView()
{
    if (m_surface)
        m_surface->hide();
    if (m_tracker)
        m_tracker->stop();
    // Kept for the next show.
    if (m_speechWindow)
        m_speechWindow->hide();
}

void VelRedDotViewShow::changeDisplayRadiusWithAdd(bool add)
{
    VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    settings.setIndexOfShumaguang(VelPresenterGeometry::steppedIndex(settings.indexOfShumaguang(), add));
    if (m_surface && m_surface->isShown()) {
        // The same surface, redrawn around the same pointer.
        if (m_lastPointer)
            moveDotOnSurface(*m_lastPointer);
    } else {
        dismissView();
        showView();
    }
    VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::HadReloadMkeyListNoti));
}
