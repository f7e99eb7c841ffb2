/*
 * Drives the speech HUD as a process-wide singleton. Public calls post to the main thread,
 * ensureWindow builds a SpeechPanel with an icon, a level meter and a wrapping label, and
 * VelHudPresenter shows, refreshes and hides it. setText sizes the panel from its text through
 * layoutFor and places it with windowRectForScreen, growing left and upward from the lower-right
 * corner. Level reports arrive through LevelDelegate once showSpeechView installs it; they reveal
 * the meter and switch its pixmap. Closing uses one lazily created single-shot timer, which a new
 * show stops.
 */
#include "VelSpeechViewShow.h"

#include "device/VelKeyCode.h"
#include "speech/VelAudioObjectManager.h"
#include "util/VelMainThread.h"
#include "util/VelUiState.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace {
constexpr int kWidth = 250; // the smallest panel
constexpr int kHeight = 60;
constexpr int kMaxWidth = 560; // wider texts wrap
constexpr int kScreenMargin = 20;
constexpr int kIconSize = 50;
constexpr int kIconLeft = 5;
// Along x the icon sits at 5, the meter at 5 + 50 + 5 = 60 and the label at 60 + 12 + 8 = 80,
// leaving 92 pixels of chrome around the text once the right margin is added.
constexpr int kLevelLeft = kIconLeft + kIconSize + 5;
constexpr int kLevelWidth = 12;
constexpr int kLevelHeight = 40;
constexpr int kLabelLeft = kLevelLeft + kLevelWidth + 8;
constexpr int kLabelRightMargin = 12;
constexpr int kLabelVerticalMargin = 8;
constexpr int kLabelPixelSize = 20;
constexpr int kRightMargin = 280 + 50; // from the screen's right edge to the window's left
constexpr int kBottom = 180; // from the screen's bottom edge to the window's bottom

// A stateless forwarder that each show installs as the audio manager's delegate; the singleton
// posts to the main thread itself.
class LevelDelegate : public VelAudioObjectManagerDelegate
{
public:
    void getAudioDecibelValue(int32_t level) override
    {
        VelSpeechViewShow::sharedVelSpeechViewShow().getAudioDecibelValue(level);
    }
    void hideMicrophoneLevel() override
    {
        VelSpeechViewShow::sharedVelSpeechViewShow().hideMicrophoneLevel();
    }
};

// The white rounded panel; without a compositor its corners are cut by a mask.
class SpeechPanel : public QWidget
{
public:
    SpeechPanel()
    {
        // A frameless tool window that stays on top and is shown without activation, so showing it
        // does not take the keyboard focus.
        setWindowFlags(
            Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("speechWindow"));
        setWindowTitle(QStringLiteral("Travik Vazade"));
        resize(kWidth, kHeight);
    }

protected:
    void showEvent(QShowEvent *) override { applyShape(); }
    // The mask follows the size, so it is set on show and again on each resize while visible; a
    // resize made while hidden is picked up by the next show.
    void resizeEvent(QResizeEvent *) override
    {
        if (isVisible())
            applyShape();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }

private:
    // Without a compositor the translucent corners would be drawn black;
    // Qt cannot tell whether one runs, so the corners are always cut.
    void applyShape()
    {
        // On a Wayland platform no mask is set.
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            return;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        // The rounded path is flattened to a polygon, and the mask it makes is binary, so the cut
        // corners have hard edges.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

// The HUD's images, drawn here rather than read from files: a microphone for
// voice typing, a magnifying glass for search, and a level meter of 0 to 8 bars.
QPixmap imageNamed(const QString &name, const QSize &size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent(0x2f, 0x6f, 0xeb);
    if (name.startsWith(QLatin1String("SpeechLeft"))) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(QRectF(2, 2, size.width() - 4, size.height() - 4));
        painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        const QPointF c(size.width() / 2.0, size.height() / 2.0);
        // "SpeechLeft1" draws the magnifying glass as a ring and a handle; any other "SpeechLeft…"
        // name draws the microphone.
        if (name == QLatin1String("SpeechLeft1")) {
            painter.drawEllipse(c + QPointF(-4, -4), 9, 9);
            painter.drawLine(c + QPointF(3, 3), c + QPointF(11, 11));
        } else {
            painter.setBrush(Qt::white);
            painter.drawRoundedRect(QRectF(c.x() - 5, c.y() - 15, 10, 20), 5, 5);
            painter.setBrush(Qt::NoBrush);
            // Angles are in sixteenths of a degree: starting at 180° and sweeping 180° gives the
            // lower half circle under the microphone's head.
            painter.drawArc(QRectF(c.x() - 10, c.y() - 8, 20, 18), 180 * 16, 180 * 16);
            painter.drawLine(c + QPointF(0, 10), c + QPointF(0, 15));
        }
    } else if (name.startsWith(QLatin1String("level_"))) {
        // Bars fill from the bottom; 8 or more fills all of them, and 0 or an unparsable number
        // fills none.
        const int bars = name.mid(6).toInt();
        const int count = 8;
        const double step = double(size.height()) / count;
        for (int i = 0; i < count; ++i) {
            // With the 40-pixel meter each bar gets 5 pixels, drawn 3 tall with one pixel of gap
            // on each side.
            const QRectF bar(3, size.height() - (i + 1) * step + 1, size.width() - 6, step - 2);
            painter.fillRect(bar, i < bars ? accent : QColor(0xdd, 0xdd, 0xdd));
        }
    }
    return pixmap;
}
} // namespace

VelSpeechViewShow &VelSpeechViewShow::sharedVelSpeechViewShow()
{
    static VelSpeechViewShow instance;
    return instance;
}

VelSpeechViewShow::VelSpeechViewShow()
    : m_levelDelegate(std::make_shared<LevelDelegate>())
{
    // Built each time it is asked, so it reports the panel as it is at that moment, including the
    // presenter's buffer scale.
    VelUiState::registerProvider(QStringLiteral("speechHud"), [this] {
        const QRect frame = m_presenter.frame();
        return QJsonObject {{QStringLiteral("visible"), isVisible()}, {QStringLiteral("text"), text()},
            {QStringLiteral("icon"), m_iconName}, {QStringLiteral("level"), m_levelName},
            {QStringLiteral("levelVisible"), levelVisible()}, {QStringLiteral("x"), frame.x()},
            {QStringLiteral("y"), frame.y()}, {QStringLiteral("width"), frame.width()},
            {QStringLiteral("height"), frame.height()}, {QStringLiteral("active"), m_presenter.isActive()},
            {QStringLiteral("scale"), m_presenter.bufferScale()}};
    });
}

QString VelSpeechViewShow::levelImageName(int32_t level)
{
    // Levels up to 30 show an empty meter; above that the count is in tens, so 45 gives level_4
    // and 95 gives level_9, which the meter draws full.
    if (level <= 30)
        return QStringLiteral("level_0");
    return QStringLiteral("level_%1").arg(level / 10);
}

QString VelSpeechViewShow::iconImageName(qint64 type)
{
    if (type == VelKeyCode::VoiceTypingStart)
        return QStringLiteral("SpeechLeft");
    if (type == VelKeyCode::VoiceSearchStart)
        return QStringLiteral("SpeechLeft1");
    // Other types return an empty name, and showSpeechView then keeps the previous icon.
    return QString();
}

QRect VelSpeechViewShow::windowRectForScreen(const QRect &screen)
{
    return windowRectForScreen(screen, QSize(kWidth, kHeight));
}

QRect VelSpeechViewShow::windowRectForScreen(const QRect &screen, const QSize &size)
{
    // Placed from the screen's lower right: left edge W - 330, bottom edge
    // 180 above the screen's bottom.
    int left = screen.x() + screen.width() - kRightMargin;
    // With a 1920 × 1080 screen at the origin and a 250 × 60 panel, left = min(1590, 1650) = 1590
    // and top = 1080 − 180 − 60 = 840; a 560-wide panel gives min(1590, 1340) = 1340, keeping 20
    // pixels clear of the right edge.
    left = std::min(left, screen.x() + screen.width() - kScreenMargin - size.width());
    // The panel is never placed left of or above the screen; with an empty screen rect it lands at
    // (0, 0).
    left = std::max(left, screen.x());
    int top = screen.y() + screen.height() - kBottom - size.height();
    top = std::max(top, screen.y());
    return QRect(QPoint(left, top), size);
}

QFont VelSpeechViewShow::labelFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(kLabelPixelSize);
    return font;
}

VelSpeechViewShow::Layout VelSpeechViewShow::layoutFor(
    const QString &text, const QFont &font, const QRect &screen)
{
    const QFontMetrics metrics(font);
    const int chrome = kLabelLeft + kLabelRightMargin;
    int maxWidth = kMaxWidth;
    // The width cap follows the screen minus its margins, but never goes below the minimum or
    // above 560.
    if (screen.isValid())
        maxWidth = std::clamp(screen.width() - 2 * kScreenMargin, kWidth, kMaxWidth);
    // One line as wide as the text needs, when that fits.
    const int textWidth = metrics.horizontalAdvance(text) + 2;
    // Text 100 pixels wide gives 92 + 102 = 194, raised to 250, which leaves a 158-pixel label;
    // text 1000 pixels wide on a 1920 screen is cut to 560, a 468-pixel label, and wraps.
    const int width = std::clamp(chrome + textWidth, kWidth, maxWidth);
    const int labelWidth = width - chrome;
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    // The 100000 height only leaves room for any number of wrapped lines.
    QRect needed = metrics.boundingRect(QRect(0, 0, labelWidth, 100000), flags, text);
    // A word longer than the line is broken anywhere rather than cut.
    if (needed.width() > labelWidth)
        needed = metrics.boundingRect(QRect(0, 0, labelWidth, 100000), flags | Qt::TextWrapAnywhere, text);
    // At least one line tall, even for empty text.
    const int labelHeight = std::max(needed.height(), metrics.height());
    // The height is the label plus 8 above and below, never less than 60, and capped to the screen
    // minus its margins, which can leave it shorter than the label.
    int height = std::max(kHeight, labelHeight + 2 * kLabelVerticalMargin);
    if (screen.isValid())
        height = std::min(height, screen.height() - 2 * kScreenMargin);
    Layout layout;
    layout.window = QSize(width, height);
    // Icon and meter are centred vertically; the label is centred too and is clipped to the panel
    // when the cap made the panel shorter.
    layout.icon = QRect(kIconLeft, (height - kIconSize) / 2, kIconSize, kIconSize);
    layout.level = QRect(kLevelLeft, (height - kLevelHeight) / 2, kLevelWidth, kLevelHeight);
    layout.label = QRect(
        kLabelLeft, std::max(0, (height - labelHeight) / 2), labelWidth, std::min(labelHeight, height));
    return layout;
}

void VelSpeechViewShow::ensureWindow()
{
    if (m_speechWindow)
        return;
    auto *window = new SpeechPanel;
    m_speechWindow = window;
    // Views in the panel: icon, level indicator beside it, text; placed by
    // setText from the text's size.
    m_tipImageView = new QLabel(window);
    m_tipImageView->setObjectName(QStringLiteral("tipImageView"));
    m_tipImageView->setFixedSize(kIconSize, kIconSize);
    m_tipTextView = new QLabel(window);
    m_tipTextView->setObjectName(QStringLiteral("tipTextView"));
    m_tipTextView->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_tipTextView->setWordWrap(true);
    m_tipTextView->setTextFormat(Qt::PlainText);
    m_tipTextView->setFont(labelFont());
    m_tipTextView->setStyleSheet(QStringLiteral("color: rgb(10, 10, 10); background: transparent;"));
    m_volumeView = new QLabel(window);
    m_volumeView->setObjectName(QStringLiteral("volumeView"));
    m_volumeView->setFixedSize(kLevelWidth, kLevelHeight);
    // The meter stays hidden until the first level report.
    m_volumeView->hide();
    setIcon(m_iconName);
    setLevel(m_levelName);
    // Lays out the empty panel at its minimum size; setText uses all three labels, so this call
    // comes last.
    setText(QString());
}

void VelSpeechViewShow::setText(const QString &text)
{
    // Dereferences the window and all three labels, so it runs only after ensureWindow.
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect();
    // The label's own font is measured, so the layout matches what the label draws.
    const Layout layout = layoutFor(text, m_tipTextView->font(), screenRect);
    m_tipImageView->move(layout.icon.topLeft());
    m_volumeView->move(layout.level.topLeft());
    m_tipTextView->setGeometry(layout.label);
    m_tipTextView->setText(text);
    // A wider or taller panel grows to the left and upward from its usual place.
    m_speechWindow->setGeometry(windowRectForScreen(screenRect, layout.window));
}

void VelSpeechViewShow::setIcon(const QString &name)
{
    m_iconName = name;
    // The name is kept even without a window, and ensureWindow applies it later.
    if (m_tipImageView)
        m_tipImageView->setPixmap(imageNamed(name, m_tipImageView->size()));
}

void VelSpeechViewShow::setLevel(const QString &name)
{
    m_levelName = name;
    if (m_volumeView)
        m_volumeView->setPixmap(imageNamed(name, m_volumeView->size()));
}

void VelSpeechViewShow::showSpeechView(const QString &text, qint64 type, qint64 /*bleEvent*/)
{
    VelMainThread::run([this, text, type] {
        ensureWindow();
        // A meter left from an earlier session is hidden until a new level arrives.
        m_volumeView->hide();
        if (m_timer)
            m_timer->stop();
        if (const QString icon = iconImageName(type); !icon.isEmpty())
            setIcon(icon);
        setText(text);
        // Level reports reach this HUD only from here on.
        VelAudioObjectManager::sharedManager().setDelegate(m_levelDelegate);
        present();
    });
}

void VelSpeechViewShow::present()
{
    // The panel keeps the size its text gave it, in its usual corner.
    QScreen *screen = QGuiApplication::primaryScreen();
    // Placed again with its current size, so a change of primary screen is taken into account.
    m_speechWindow->setGeometry(
        windowRectForScreen(screen ? screen->geometry() : QRect(), m_speechWindow->size()));
    m_presenter.present(m_speechWindow);
}

void VelSpeechViewShow::scheduleDismiss(double seconds)
{
    if (!m_timer) {
        m_timer = new QTimer(m_speechWindow);
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_speechWindow, [this] { dismiss(); });
    }
    m_timer->start(int(seconds * 1000));
}

void VelSpeechViewShow::dismissWithFinishString(const QString &text)
{
    // The default closing delay is half a second.
    dismissWithFinishString(text, 0.5);
}

void VelSpeechViewShow::dismissWithFinishString(const QString &text, double delayTime)
{
    VelMainThread::run([this, text, delayTime] {
        // An empty text hides at once.
        if (text.isEmpty()) {
            dismiss();
            return;
        }
        ensureWindow();
        setText(text);
        // setText does not refresh the presenter, so it is done here after the new text and size
        // are set.
        m_presenter.refresh();
        scheduleDismiss(delayTime);
    });
}

void VelSpeechViewShow::dismissSpeechView()
{
    VelMainThread::run([this] { dismiss(); });
}

void VelSpeechViewShow::dismissSpeechView(double afterSeconds)
{
    VelMainThread::run([this, afterSeconds] {
        // Built if needed so that the close timer has a parent.
        ensureWindow();
        scheduleDismiss(afterSeconds);
    });
}

void VelSpeechViewShow::dismiss()
{
    // A pending close is cancelled, since this call already hides the panel.
    if (m_timer)
        m_timer->stop();
    m_presenter.hide();
    // The meter is hidden as well, so the next show starts without it.
    if (m_volumeView)
        m_volumeView->hide();
}

void VelSpeechViewShow::getAudioDecibelValue(int32_t level)
{
    const QString name = levelImageName(level);
    VelMainThread::run([this, name] {
        // Reports that arrive before the window exists are dropped.
        if (!m_volumeView)
            return;
        // Refreshes only on a new name or when the meter first appears: 45 and then 48 both give
        // level_4, so there is one refresh.
        const bool changed = name != m_levelName || m_volumeView->isHidden();
        m_volumeView->show();
        if (name != m_levelName)
            setLevel(name);
        if (changed)
            m_presenter.refresh();
    });
}

void VelSpeechViewShow::hideMicrophoneLevel()
{
    VelMainThread::run([this] {
        // Empties the meter but leaves it shown.
        setLevel(QStringLiteral("level_0"));
        m_presenter.refresh();
    });
}

bool VelSpeechViewShow::isVisible() const
{
    return m_presenter.isVisible();
}

QString VelSpeechViewShow::text() const
{
    return m_tipTextView ? m_tipTextView->text() : QString();
}

bool VelSpeechViewShow::levelVisible() const
{
    // On a surface isHidden is used, which ignores whether the panel itself is shown; otherwise
    // isVisible is used, which is false while the panel is hidden.
    if (m_presenter.onSurface())
        return m_volumeView && !m_volumeView->isHidden();
    return m_volumeView && m_volumeView->isVisible();
}

QWidget *VelSpeechViewShow::window() const
{
    return m_speechWindow;
}
