#include "VelSpotlightView.h"

#include "overlays/MaskHighlightView.h"
#include "overlays/VelOverlayWindow.h"
#include "overlays/VelPresenterNotice.h"
#include "overlays/VelScreenGeometry.h"
#include "platform/DesktopSession.h"
#include "platform/DisplayServer.h"
#include "platform/PointerTracker.h"
#include "platform/PresenterBackends.h"
#include "platform/PresenterSurface.h"
#include "settings/VelLangugeMKey.h"
#include "util/VelLog.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelUiState.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>

namespace {
QString frameText(const QRectF &frame)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height());
}
} // namespace

VelSpotlightView &VelSpotlightView::sharedVelSpotlightView()
{
    static VelSpotlightView *instance = new VelSpotlightView;
    return *instance;
}

VelSpotlightView::VelSpotlightView()
{
    // On a Wayland surface: shown once the veil has its clear circle at the
    // pointer; elsewhere while its window is.
    VelUiState::registerProvider(QStringLiteral("spotlight"), [this] {
        if (m_surface)
            return m_surface->state(m_hole);
        return QJsonObject {{QStringLiteral("visible"), m_mainWindow && m_mainWindow->isVisible()}};
    });
}

VelSpotlightView::~VelSpotlightView()
{
    delete m_mainWindow;
}

bool VelSpotlightView::showOnSurface()
{
    if (!m_triedSurface) {
        m_triedSurface = true;
        m_surface = PresenterSurface::create();
    }
    if (!m_surface)
        return false;
    // Nothing is shown until the pointer is known (the compositor tells it
    // once the surface is mapped, or KWin's script at its start): a veil
    // without its clear circle, or with it where the last hold ended, would
    // flash over the slide for a frame.
    m_hole = QRect();
    m_lastPointer.reset();
    const auto paint = [this](QPainter &painter, const QRegion &region) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        if (m_hole.isEmpty()) {
            for (const QRect &r : region)
                painter.fillRect(r, Qt::transparent);
            return;
        }
        painter.fillRect(
            QRect(QPoint(0, 0), m_surface->size()), QColor::fromRgbF(0, 0, 0, MaskHighlightView::kVeilAlpha));
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(m_hole));
        painter.fillPath(circle, Qt::transparent);
    };
    // A surface the compositor did not place is tried again at the next hold.
    // The overlay layer: sway draws a full-screen window (the slides) above
    // the top layer.
    return m_surface->show(
        PresenterSurface::Layer::Overlay, paint, [this](const QPoint &p) { moveHoleOnSurface(p); });
}

void VelSpotlightView::moveHoleOnSurface(const QPoint &pointer)
{
    m_lastPointer = pointer;
    const int r = qRound(
        VelPresenterGeometry::spotlightRadius(VelLangugeMKey::sharedVelLangugeMKey().indexOfJuguangdeng()));
    const QRect hole(pointer.x() - r, pointer.y() - r, 2 * r, 2 * r);
    if (hole == m_hole)
        return;
    // Only the old and the new circle change; the rest of the veil stays.
    // The first position brings the whole veil, its circle in the same frame.
    const QRegion changed = m_hole.isEmpty() && m_surface
        ? QRegion(QRect(QPoint(0, 0), m_surface->size()))
        : QRegion(m_hole.adjusted(-2, -2, 2, 2)) + QRegion(hole.adjusted(-2, -2, 2, 2));
    m_hole = hole;
    if (m_surface)
        m_surface->update(changed);
}

void VelSpotlightView::makePanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("VelSpotlightView"));
    VelOverlayWindow::prepare(panel, QStringLiteral("Travik Vazade spotlight"));
    auto *veil = new MaskHighlightView(panel);
    m_mainWindow = panel;
    m_higlightView = veil;
}

void VelSpotlightView::showView()
{
    if (VelPresenterNotice::refuseOverlay(QStringLiteral("FS聚光灯")))
        return;
    // The compositor's layer shell, where there is one, else a full-screen
    // XWayland window: a window of ours that follows the X pointer could
    // neither stay above the others nor follow the pointer there.
    if (PresenterBackends::drawsOnSurface(DesktopSession::current())) {
        showOnSurface();
        return;
    }
    const VelScreenGeometry geometry = VelScreenGeometry::current();
    const QPointF p = geometry.toSystem(QCursor::pos());
    for (const QRectF &frame : VelScreenGeometry::screenFrames()) {
        if (geometry.contains(frame, p)) {
            m_startX = frame.x();
            m_startY = frame.y();
        }
    }
    if (!m_mainWindow)
        makePanel();
    // Checked at every show: a compositor may have started or stopped since.
    m_higlightView->setShapesWindow(!DisplayServer::compositingActive());
    m_loggedScreen = QRectF();
    setLightViewCenter(p);
    m_mainWindow->show();
    m_mainWindow->raise();
    beginEventMonitor();
}

void VelSpotlightView::setLightViewCenter(const QPointF &p)
{
    if (!m_mainWindow)
        return;
    const VelScreenGeometry geometry = VelScreenGeometry::current();
    for (const QRectF &frame : VelScreenGeometry::screenFrames()) {
        if (!geometry.contains(frame, p))
            continue;
        // Once per screen entered, not per pointer move.
        if (frame != m_loggedScreen) {
            m_loggedScreen = frame;
            velLog(QStringLiteral("Mouse is inside screen at %1").arg(frameText(frame)));
        }
        // A screen whose origin shares neither coordinate with the one the
        // spotlight was shown on keeps the spotlight where it is.
        if (frame.x() != m_startX && frame.y() != m_startY)
            return;
        const QRect panelGeometry = geometry.toQt(frame);
        if (m_mainWindow->geometry() != panelGeometry)
            m_mainWindow->setGeometry(panelGeometry);
        if (m_higlightView->geometry() != QRect(QPoint(0, 0), panelGeometry.size()))
            m_higlightView->setGeometry(QRect(QPoint(0, 0), panelGeometry.size()));
        const double r = VelPresenterGeometry::spotlightRadius(
            VelLangugeMKey::sharedVelLangugeMKey().indexOfJuguangdeng());
        m_higlightView->setHighlightRect(VelPresenterGeometry::highlightRect(p, frame, r));
    }
}

void VelSpotlightView::beginEventMonitor()
{
    if (!m_tracker)
        m_tracker = PointerTracker::create();
    m_tracker->start(
        [this](const QPoint &global) { setLightViewCenter(VelScreenGeometry::current().toSystem(global)); });
}

void VelSpotlightView::dismissView()
{
    if (m_surface)
        m_surface->hide();
    if (m_tracker)
        m_tracker->stop();
    if (m_mainWindow) {
        m_mainWindow->hide();
        // Made anew at the next show.
        delete m_mainWindow;
    }
}

void VelSpotlightView::changeDisplayRadiusWithAdd(bool add)
{
    VelLangugeMKey &settings = VelLangugeMKey::sharedVelLangugeMKey();
    settings.setIndexOfJuguangdeng(VelPresenterGeometry::steppedIndex(settings.indexOfJuguangdeng(), add));
    if (m_surface && m_surface->isShown()) {
        // The same surface, redrawn around the same pointer.
        if (m_lastPointer)
            moveHoleOnSurface(*m_lastPointer);
    } else {
        dismissView();
        showView();
    }
    VelNotificationCenter::defaultCenter().post(QString::fromLatin1(VelNotification::HadReloadMkeyListNoti));
}
