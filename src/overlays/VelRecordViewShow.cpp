/*
 * Drives the recording HUD as a process-wide singleton. Public calls post their work to the main
 * thread, ensureWindow builds the panel and its three labels once on first use, and
 * VelHudPresenter shows, refreshes and hides it. While shown, a repeating timer counts whole
 * seconds into the clock text, and the audio manager's level reports, routed through
 * LevelDelegate, swap the level bar's pixmap. Closing goes through a separate single-shot timer,
 * which a later show stops. The dragged position is saved under kFrameKey and reused while it is
 * still on a screen.
 */
#include "VelRecordViewShow.h"

#include "overlays/VelDraggablePanel.h"
#include "platform/VelUserDefaults.h"
#include "speech/VelAudioObjectManager.h"
#include "util/VelMainThread.h"
#include "util/VelUiState.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kWidth = 300;
constexpr int kHeight = 90;
constexpr int kRightMargin = 300 + 80; // from the screen's right edge to the window's left
constexpr int kBottom = 160; // from the screen's bottom edge to the window's bottom
// Level bar (15, 10, 270 × 30) and red dot (25, 50, 20 × 20) from the panel's
// lower left; the clock text (50, 46, 100 × 25).
constexpr QRect kVolumeFrame(15, kHeight - 10 - 30, kWidth - 30, 30);
// Each rect turns a lower-left offset into Qt's top-left one: the bar's y is 90 − 10 − 30 = 50,
// the dot's is 90 − 50 − 20 = 20 and the text's is 90 − 46 − 25 = 19.
constexpr QRect kDotFrame(25, kHeight - 50 - 20, 20, 20);
constexpr QRect kTextFrame(50, kHeight - 46 - 25, 100, 25);

// A stateless forwarder: the audio manager holds this shared delegate, and each report goes to the
// singleton, which posts to the main thread itself.
class LevelDelegate : public VelAudioObjectManagerDelegate
{
public:
    void getAudioDecibelValue(int32_t level) override
    {
        VelRecordViewShow::sharedVelRecordViewShow().getAudioDecibelValue(level);
    }
    void hideMicrophoneLevel() override
    {
        VelRecordViewShow::sharedVelRecordViewShow().hideMicrophoneLevel();
    }
};

// The red dot, and a level bar of 17 steps.
QPixmap imageNamed(const QString &name, const QSize &size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (name == QLatin1String("recRedPoint")) {
        painter.setBrush(QColor(0xe5, 0x39, 0x35));
        painter.drawEllipse(QRectF(2, 2, size.width() - 4, size.height() - 4));
    } else if (name.startsWith(QLatin1String("volume_"))) {
        // The step count is the number after "volume_"; a name of volume_17 or more fills the
        // whole bar because the clamp caps it, and an unparsable number gives 0.
        const int steps = std::clamp(name.mid(7).toInt(), 0, 17);
        // For the 270-pixel bar each of the 17 segments is about 15.9 pixels wide, drawn 2 pixels
        // narrower to leave a gap.
        const double width = double(size.width()) / 17;
        for (int i = 0; i < 17; ++i)
            painter.fillRect(QRectF(i * width + 1, 4, width - 2, size.height() - 8),
                i < steps ? QColor(0xe5, 0x39, 0x35) : QColor(0xcc, 0xcc, 0xcc));
    }
    // Any other name returns a fully transparent pixmap.
    return pixmap;
}

QString twoDigits(quint64 value)
{
    // Pads to at least two digits without cutting longer values, so 5 gives "05" and 100 gives
    // "100".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}
} // namespace

VelRecordViewShow &VelRecordViewShow::sharedVelRecordViewShow()
{
    static VelRecordViewShow instance;
    return instance;
}

VelRecordViewShow::VelRecordViewShow()
    : m_levelDelegate(std::make_shared<LevelDelegate>())
{
    // The snapshot is built each time the provider is asked, so it reflects the HUD at that
    // moment; before the window exists the text is empty.
    VelUiState::registerProvider(QStringLiteral("recordHud"), [this] {
        const QRect frame = m_presenter.frame();
        return QJsonObject {{QStringLiteral("visible"), isVisible()}, {QStringLiteral("text"), text()},
            {QStringLiteral("level"), m_levelName}, {QStringLiteral("clockRunning"), clockRunning()},
            {QStringLiteral("x"), frame.x()}, {QStringLiteral("y"), frame.y()},
            {QStringLiteral("width"), frame.width()}, {QStringLiteral("height"), frame.height()},
            {QStringLiteral("active"), m_presenter.isActive()}};
    });
}

QString VelRecordViewShow::getMMSSFromSS(quint64 seconds)
{
    // 75 seconds gives "01:15"; 3725 gives "01:02:05" (1 hour, 62 % 60 = 2 minutes, 5 seconds).
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(twoDigits(seconds / 60), twoDigits(seconds % 60));
    return QStringLiteral("%1:%2:%3")
        .arg(twoDigits(seconds / 3600), twoDigits(seconds / 60 % 60), twoDigits(seconds % 60));
}

QString VelRecordViewShow::volumeImageName(int32_t level)
{
    // Negative levels count as 0; 42 gives "volume_8", and 100 gives "volume_20", which imageNamed
    // caps at 17 steps.
    return QStringLiteral("volume_%1").arg(std::max(level, 0) / 5);
}

QRect VelRecordViewShow::windowRectForScreen(const QRect &screen)
{
    // A 1920 × 1080 screen at the origin gives (1540, 830, 300, 90).
    return QRect(screen.x() + screen.width() - kRightMargin, screen.y() + screen.height() - kBottom - kHeight,
        kWidth, kHeight);
}

void VelRecordViewShow::ensureWindow()
{
    // Built once; the QPointer members go null if the window is destroyed, so the next call builds
    // it again.
    if (m_speechWindow)
        return;
    auto *window = new VelDraggablePanel(QStringLiteral("recordWindow"));
    window->setPanelColor(QColor(255, 255, 255, int(255 * 0.8)), 10);
    window->setFixedSize(kWidth, kHeight);
    // Each drag stores the new frame under kFrameKey, which showSpeechView reads back.
    window->moved = [](const QRect &frame) { VelPanelFrame::save(kFrameKey, frame); };
    m_speechWindow = window;
    // The dot's place follows the level bar's, so the bar comes first.
    m_volumeView = new QLabel(window);
    m_volumeView->setObjectName(QStringLiteral("volumeView"));
    m_volumeView->setGeometry(kVolumeFrame);
    m_tipImageView = new QLabel(window);
    m_tipImageView->setObjectName(QStringLiteral("tipImageView"));
    m_tipImageView->setGeometry(kDotFrame);
    m_tipImageView->setPixmap(imageNamed(QStringLiteral("recRedPoint"), kDotFrame.size()));
    m_tipTextView = new QLabel(window);
    m_tipTextView->setObjectName(QStringLiteral("tipTextView"));
    m_tipTextView->setGeometry(kTextFrame);
    m_tipTextView->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = m_tipTextView->font();
    font.setPixelSize(18);
    m_tipTextView->setFont(font);
    // Near black like the speech HUD's text: white on the light panel could
    // not be read, whatever lies beneath.
    m_tipTextView->setStyleSheet(QStringLiteral("color: rgb(10, 10, 10); background: transparent;"));
    // Applies the remembered level name to the new bar, so a level set before the window existed
    // is not lost.
    setLevel(m_levelName);
}

void VelRecordViewShow::setLevel(const QString &name)
{
    m_levelName = name;
    if (m_volumeView)
        m_volumeView->setPixmap(imageNamed(name, m_volumeView->size()));
    m_presenter.refresh();
}

void VelRecordViewShow::setText(const QString &text)
{
    if (!m_tipTextView)
        return;
    m_tipTextView->setText(text);
    m_presenter.refresh();
}

void VelRecordViewShow::showSpeechView(const QString &text, qint64, qint64)
{
    VelMainThread::run([this, text] {
        ensureWindow();
        // Stopping the close timer keeps a close scheduled by an earlier session from hiding this
        // one.
        if (m_timer)
            m_timer->stop();
        m_tipTextView->setText(text);
        QScreen *screen = QGuiApplication::primaryScreen();
        // Without a primary screen, the default frame is computed from an empty rect.
        QRect frame = windowRectForScreen(screen ? screen->geometry() : QRect());
        // Where the user dragged it last, while that place is still on a screen.
        if (const std::optional<QRect> kept = VelPanelFrame::load(kFrameKey);
            kept && QGuiApplication::screenAt(kept->center()))
            frame.moveTopLeft(kept->topLeft());
        m_speechWindow->setGeometry(frame);
        m_presenter.present(m_speechWindow);
        // The clock restarts at zero on each show, and only after that does this HUD receive the
        // level reports.
        starRecordTimer();
        VelAudioObjectManager::sharedManager().setDelegate(m_levelDelegate);
    });
}

void VelRecordViewShow::starRecordTimer()
{
    // Removing the old clock first keeps a single timer ticking; the new one is parented to the
    // window, and its connection uses the window as context, so neither outlives it.
    invalidateRecordTimer();
    m_recordDuration = 0;
    m_recordTimer = new QTimer(m_speechWindow);
    QObject::connect(m_recordTimer, &QTimer::timeout, m_speechWindow, [this] { recordTimerAction(); });
    m_recordTimer->start(m_timing.tickMs);
}

void VelRecordViewShow::recordTimerAction()
{
    // The count increments before it is shown, so the first tick reads 00:01.
    ++m_recordDuration;
    setText(getMMSSFromSS(m_recordDuration));
}

void VelRecordViewShow::invalidateRecordTimer()
{
    if (m_recordTimer) {
        m_recordTimer->stop();
        // Deletion is left to the event loop; the pointer is cleared at once, so clockRunning
        // reports false straight away.
        m_recordTimer->deleteLater();
    }
    m_recordTimer = nullptr;
}

bool VelRecordViewShow::clockRunning() const
{
    return m_recordTimer && m_recordTimer->isActive();
}

void VelRecordViewShow::scheduleDismiss(double seconds)
{
    // One single-shot timer is made lazily and reused; start restarts it, so the latest call sets
    // the deadline, and 0.5 seconds becomes 500 ms.
    if (!m_timer) {
        m_timer = new QTimer(m_speechWindow);
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_speechWindow, [this] { dismiss(); });
    }
    m_timer->start(int(seconds * 1000));
}

void VelRecordViewShow::dismissWithFinishString(const QString &text)
{
    VelMainThread::run([this, text] {
        if (!m_speechWindow)
            return;
        // The closing text is handed on with the configured delay, and then the clock stops; the
        // panel stays up until the close timer fires.
        dismissWithFinishString(text, m_timing.finishDelay);
        invalidateRecordTimer();
    });
}

void VelRecordViewShow::dismissWithFinishString(const QString &text, double delayTime)
{
    VelMainThread::run([this, text, delayTime] {
        // An empty text hides at once instead of showing a blank panel for the delay.
        if (text.isEmpty()) {
            dismiss();
            return;
        }
        ensureWindow();
        setText(text);
        scheduleDismiss(delayTime);
    });
}

void VelRecordViewShow::dismissSpeechView()
{
    VelMainThread::run([this] { dismiss(); });
}

void VelRecordViewShow::dismissSpeechView(double afterSeconds)
{
    VelMainThread::run([this, afterSeconds] {
        // The window is built if needed so that the close timer has a parent.
        ensureWindow();
        scheduleDismiss(afterSeconds);
    });
}

void VelRecordViewShow::dismiss()
{
    // The clock is not stopped here; only the one-argument dismissWithFinishString stops it, and a
    // new show replaces it.
    if (m_timer)
        m_timer->stop();
    m_presenter.hide();
}

void VelRecordViewShow::getAudioDecibelValue(int32_t level)
{
    // The name is computed on the calling thread; the pixmap is redrawn only when it changes, so
    // reports in the same band of five, such as 40 and 44, change nothing.
    const QString name = volumeImageName(level);
    VelMainThread::run([this, name] {
        if (name != m_levelName)
            setLevel(name);
    });
}

void VelRecordViewShow::hideMicrophoneLevel()
{
    // Resets the bar to volume_0, with all 17 segments grey.
    VelMainThread::run([this] { setLevel(volumeImageName(0)); });
}

bool VelRecordViewShow::isVisible() const
{
    return m_presenter.isVisible();
}

QString VelRecordViewShow::text() const
{
    // Empty until the window has been built.
    return m_tipTextView ? m_tipTextView->text() : QString();
}

QWidget *VelRecordViewShow::window() const
{
    return m_speechWindow;
}
