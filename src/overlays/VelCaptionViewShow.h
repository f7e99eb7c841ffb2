#pragma once

#include "overlays/VelHudPresenter.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRect>
#include <QString>

class QLabel;
class QTimer;
class VelDraggablePanel;

// The caption window: a wide translucent band along the bottom of the main
// screen with the recognized speech (upper lines, the user's caption colour)
// and its translation (lower lines, white), in the user's font size. A tool
// window that never takes the keyboard focus; the user may drag it, and it
// opens where it was left.
class VelCaptionViewShow
{
public:
    // The clearing, hiding and preview delays; tests shorten them.
    struct Timing {
        int clearMs = 6000;
        int hideMs = 1300;
        int reviewMs = 3000;
        // A translation still on its way when the window is to hide keeps it
        // open, up to this long after the hiding delay ...
        int translationWaitMs = 5000;
        // ... and the last translation stays readable at least this long.
        int translationKeepMs = 2000;
    };

    static VelCaptionViewShow &sharedVelCaptionViewShow();

    // Shows both texts (any thread). A non-empty translation empties both
    // after the clearing delay; any show cancels a pending clearing. With the
    // caption window switched off, hides instead.
    void showSpeechView(const QString &text, const QString &translate);
    // Changes the texts only while the window is on screen; never shows it.
    // For results of a caption session that has ended.
    void updateVisibleSpeechView(const QString &text, const QString &translate);
    // Hides the window after the hiding delay, or once the last sentence's
    // translation has been on screen for the keeping time when it is still
    // on its way or has just arrived.
    void dismiss();
    // Shows a preview of the current settings for the preview delay.
    void showSpeechViewForReview();
    void init_textFontSize();
    void changeTextFontSizeNoti();
    void clearWordTimerRelease();

    // Pixel size for a font tag ("大", "中", "小"); 0 for other tags.
    static int fontSizeForTag(quint64 tag);
    // Top-left geometry for a screen: 60 from the left, width W − 120,
    // height 250, its bottom 80 above the screen's bottom.
    static QRect windowRectForScreen(const QRect &screen);
    static inline const QString kFrameKey = QStringLiteral("NSWindow Frame speechWindow");

    void setTiming(const Timing &timing) { m_timing = timing; }
    bool isVisible() const;
    QString text() const;
    QString translation() const;
    int fontPixelSize() const;
    bool clearingPending() const;
    VelDraggablePanel *window() const;

private:
    VelCaptionViewShow();
    void ensureWindow();
    void applyTexts(const QString &text, const QString &translate);
    void applyColours();
    // The milliseconds until the window may hide, or 0 when it may now.
    int msUntilHidingAllowed(qint64 waitedMs) const;
    void hideWhenAllowed(QElapsedTimer waited);
    bool translationExpected() const;

    QPointer<VelDraggablePanel> m_speechWindow;
    QPointer<QLabel> m_tipTextView;
    QPointer<QLabel> m_tipTanslateView;
    QPointer<QTimer> m_clearWordTimer;
    Timing m_timing;
    QElapsedTimer m_translationShown; // since the last non-empty translation
    VelHudPresenter m_presenter;
};
