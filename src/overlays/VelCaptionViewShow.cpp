/*
 * Owns the single caption window and its two labels, created lazily on the main thread by
 * showSpeechView. Each text update that carries a translation arms a one-shot clear timer. dismiss
 * waits hideMs and then keeps postponing the hide while a translation is expected or still within
 * its keep time. The constructor subscribes to font-size changes and registers a UI-state
 * provider. Public calls hop to the main thread, where all the widgets are touched.
 */
#include "VelCaptionViewShow.h"

#include "overlays/VelDraggablePanel.h"
#include "settings/VelUserInfoData.h"
#include "speech/VelLanguageZhimuUtils.h"
#include "util/VelLog.h"
#include "util/VelMainThread.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "util/VelUiState.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>

namespace {
// The window is inset 60 px on the left and right, sits 80 px above the screen's bottom and is 250
// px tall.
constexpr int kLeft = 60;
constexpr int kBottom = 80;
constexpr int kHeight = 250;

bool captionWindowSwitchedOn()
{
    // Only the value 1 counts as switched on.
    return VelUserInfoData::sharedVelUserInfoData().zhimuWindowShow() == 1;
}

QString colourText(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QLabel *textField(QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text, so recognized speech that looks like markup is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents); // drags reach the window
    return label;
}
} // namespace

VelCaptionViewShow &VelCaptionViewShow::sharedVelCaptionViewShow()
{
    static VelCaptionViewShow instance;
    return instance;
}

VelCaptionViewShow::VelCaptionViewShow()
{
    // A static object serves as the observer's context, so the subscription lasts as long as the
    // process.
    static QObject context;
    VelNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VelNotification::changeTextFontSizeNoti), &context,
        [this] { changeTextFontSizeNoti(); });
    // Before the window exists, the snapshot reports empty texts and a font size of 0.
    VelUiState::registerProvider(QStringLiteral("captionWindow"), [this] {
        const QRect frame = m_presenter.frame();
        const VelLanguageZhimuUtils &settings = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
        return QJsonObject {{QStringLiteral("visible"), isVisible()}, {QStringLiteral("text"), text()},
            {QStringLiteral("translation"), translation()},
            {QStringLiteral("fontPixelSize"), fontPixelSize()},
            {QStringLiteral("textColor"), settings.captionWordColor().name(QColor::HexArgb)},
            {QStringLiteral("backgroundColor"), settings.captionBackgroundColor().name(QColor::HexArgb)},
            {QStringLiteral("x"), frame.x()}, {QStringLiteral("y"), frame.y()},
            {QStringLiteral("width"), frame.width()}, {QStringLiteral("height"), frame.height()},
            {QStringLiteral("active"), m_presenter.isActive()}};
    });
}

int VelCaptionViewShow::fontSizeForTag(quint64 tag)
{
    // Any other tag returns 0, which init_textFontSize takes to mean "leave the font as it is".
    switch (tag) {
    case 0:
        return 45;
    case 1:
        return 40;
    case 2:
        return 35;
    default:
        return 0;
    }
}

QRect VelCaptionViewShow::windowRectForScreen(const QRect &screen)
{
    // For a 1920×1080 screen at the origin this gives (60, 750, 1800, 250). Screens narrower than
    // 120 px get width 0.
    return QRect(screen.x() + kLeft, screen.y() + screen.height() - kBottom - kHeight,
        std::max(0, screen.width() - 2 * kLeft), kHeight);
}

void VelCaptionViewShow::ensureWindow()
{
    if (m_speechWindow)
        return;
    m_speechWindow = new VelDraggablePanel(QStringLiteral("speechWindow"));
    // Every drag saves the frame, which the next ensureWindow restores.
    m_speechWindow->moved = [](const QRect &frame) { VelPanelFrame::save(kFrameKey, frame); };
    QScreen *screen = QGuiApplication::primaryScreen();
    QRect frame = windowRectForScreen(screen ? screen->geometry() : QRect());
    // A saved frame is used only for its position, and only if its centre lies on a screen; the
    // size always comes from the primary screen.
    if (const std::optional<QRect> kept = VelPanelFrame::load(kFrameKey);
        kept && QGuiApplication::screenAt(kept->center()))
        frame.moveTopLeft(kept->topLeft());
    m_speechWindow->setGeometry(frame);
    // Leaves a 20 px margin on each side.
    const int width = std::max(0, frame.width() - 40);
    // Recognized text (20, 93, width, 125) and translation (20, 10, width,
    // 115) from the window's lower left.
    m_tipTextView = textField(m_speechWindow, QStringLiteral("tipTextView"));
    // Flipped to a top-left origin: y = 250 − 93 − 125 = 32 for the text and 250 − 10 − 115 = 125
    // for the translation, so the text sits above the translation.
    m_tipTextView->setGeometry(20, kHeight - 93 - 125, width, 125);
    m_tipTanslateView = textField(m_speechWindow, QStringLiteral("tipTanslateView"));
    m_tipTanslateView->setGeometry(20, kHeight - 10 - 115, width, 115);
    init_textFontSize();
    applyColours();
}

void VelCaptionViewShow::applyColours()
{
    const VelLanguageZhimuUtils &settings = VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils();
    m_speechWindow->setPanelColor(settings.captionBackgroundColor(), 0);
    m_tipTextView->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colourText(settings.captionWordColor())));
    // The translation colour is fixed; only the recognized text follows the caption colour
    // setting.
    m_tipTanslateView->setStyleSheet(QStringLiteral("color: rgb(255, 255, 255); background: transparent;"));
    m_presenter.refresh();
}

void VelCaptionViewShow::init_textFontSize()
{
    const int size = fontSizeForTag(VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().textFontTag());
    // Before the window exists, the new size is picked up when ensureWindow calls this.
    if (!m_tipTextView || size == 0)
        return;
    for (QLabel *label : {m_tipTextView.data(), m_tipTanslateView.data()}) {
        QFont font = label->font();
        font.setPixelSize(size);
        label->setFont(font);
    }
    m_presenter.refresh();
}

void VelCaptionViewShow::changeTextFontSizeNoti()
{
    // Notifications may arrive off the main thread, and the labels must be touched there.
    VelMainThread::run([this] { init_textFontSize(); });
}

void VelCaptionViewShow::applyTexts(const QString &text, const QString &translate)
{
    // Any earlier clear timer is cancelled so it cannot wipe the new text.
    clearWordTimerRelease();
    m_tipTextView->setText(text);
    m_tipTanslateView->setText(translate);
    m_presenter.refresh();
    if (translate.isEmpty())
        return; // the last words stay until replaced
    // Starts the clock that msUntilHidingAllowed measures the keep time against.
    m_translationShown.start();
    m_clearWordTimer = new QTimer(m_speechWindow);
    m_clearWordTimer->setSingleShot(true);
    QPointer<QTimer> timer = m_clearWordTimer;
    QObject::connect(m_clearWordTimer, &QTimer::timeout, m_speechWindow, [this, timer] {
        velLog(QStringLiteral("3秒后清除字幕"));
        if (m_tipTextView)
            m_tipTextView->clear();
        if (m_tipTanslateView)
            m_tipTanslateView->clear();
        m_presenter.refresh();
        if (timer)
            timer->deleteLater();
        // After clearing, the window is dismissed if the switch was turned off meanwhile.
        if (!captionWindowSwitchedOn())
            dismiss();
    });
    m_clearWordTimer->start(m_timing.clearMs);
}

void VelCaptionViewShow::showSpeechView(const QString &text, const QString &translate)
{
    // The switch is read on the caller's thread, before the hop.
    if (!captionWindowSwitchedOn()) {
        dismiss();
        return;
    }
    VelMainThread::run([this, text, translate] {
        ensureWindow();
        applyColours();
        applyTexts(text, translate);
        m_presenter.present(m_speechWindow);
    });
}

void VelCaptionViewShow::updateVisibleSpeechView(const QString &text, const QString &translate)
{
    VelMainThread::run([this, text, translate] {
        // Only updates a window already on screen; it never presents one.
        if (!isVisible())
            return;
        applyTexts(text, translate);
    });
}

void VelCaptionViewShow::dismiss()
{
    VelMainThread::run([this] {
        // Not kept and not cancelled: a show in the meantime is hidden too.
        QTimer::singleShot(
            m_timing.hideMs, m_speechWindow ? static_cast<QObject *>(m_speechWindow) : qApp, [this] {
                QElapsedTimer waited;
                waited.start();
                // The wait for a translation is measured from here, after hideMs has passed.
                hideWhenAllowed(waited);
            });
    });
}

void VelCaptionViewShow::hideWhenAllowed(QElapsedTimer waited)
{
    // Polls until nothing holds the window up any longer.
    const int wait = msUntilHidingAllowed(waited.elapsed());
    if (wait > 0) {
        QTimer::singleShot(wait, m_speechWindow ? static_cast<QObject *>(m_speechWindow) : qApp,
            [this, waited] { hideWhenAllowed(waited); });
        return;
    }
    m_presenter.hide();
}

bool VelCaptionViewShow::translationExpected() const
{
    // A sentence shown without its translation while captions are
    // translated: its translation is on its way.
    return VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().languageIndexOfAiZhiMuTarget() != 0
        && m_tipTextView && !m_tipTextView->text().isEmpty() && m_tipTanslateView
        && m_tipTanslateView->text().isEmpty();
}

int VelCaptionViewShow::msUntilHidingAllowed(qint64 waitedMs) const
{
    // The last sentence's translation usually arrives about a second after
    // the key is released: the presenter must still be able to read it.
    if (!isVisible())
        return 0;
    // Checks run at most 100 ms apart. If translationWaitMs were 1000 and 950 ms had passed, the
    // next check would come in 50 ms.
    if (translationExpected() && waitedMs < m_timing.translationWaitMs)
        return int(std::min<qint64>(100, m_timing.translationWaitMs - waitedMs));
    // Once a translation is shown, the hide waits until translationKeepMs has passed since it
    // appeared.
    if (m_translationShown.isValid() && m_tipTanslateView && !m_tipTanslateView->text().isEmpty()) {
        const qint64 left = m_timing.translationKeepMs - m_translationShown.elapsed();
        if (left > 0)
            return int(left);
    }
    return 0;
}

void VelCaptionViewShow::showSpeechViewForReview()
{
    // The colours of an existing window are refreshed even when the switch is off and the preview
    // is not shown.
    if (m_speechWindow)
        applyColours();
    showSpeechView(QStringLiteral("这是字幕文字大小的预览"),
        QStringLiteral("This is a preview of the caption text size"));
    VelMainThread::run([this] {
        // Cancels the clear timer that the preview's translation armed, so the review timer alone
        // ends the preview.
        clearWordTimerRelease();
        QTimer::singleShot(
            m_timing.reviewMs, m_speechWindow ? static_cast<QObject *>(m_speechWindow) : qApp, [this] {
                // With the switch off, no window was ever created and there is nothing to clear.
                if (!m_speechWindow)
                    return;
                m_tipTextView->clear();
                m_tipTanslateView->clear();
                m_presenter.hide();
            });
    });
}

void VelCaptionViewShow::clearWordTimerRelease()
{
    // Stopped and then deleted later; the pointer is reset whether or not a timer existed.
    if (m_clearWordTimer) {
        m_clearWordTimer->stop();
        m_clearWordTimer->deleteLater();
    }
    m_clearWordTimer = nullptr;
}

bool VelCaptionViewShow::isVisible() const
{
    return m_presenter.isVisible();
}

QString VelCaptionViewShow::text() const
{
    return m_tipTextView ? m_tipTextView->text() : QString();
}

QString VelCaptionViewShow::translation() const
{
    return m_tipTanslateView ? m_tipTanslateView->text() : QString();
}

int VelCaptionViewShow::fontPixelSize() const
{
    return m_tipTextView ? m_tipTextView->font().pixelSize() : 0;
}

bool VelCaptionViewShow::clearingPending() const
{
    // True only while a clear is armed and has not fired yet.
    return m_clearWordTimer && m_clearWordTimer->isActive();
}

VelDraggablePanel *VelCaptionViewShow::window() const
{
    // Null until the first show creates the window.
    return m_speechWindow;
}
