#pragma once

#include "overlays/VelHudPresenter.h"

#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>

class QLabel;
class QTimer;
class QWidget;
class VelAudioObjectManagerDelegate;

// The recording HUD: a panel at the lower right of the main screen with a red
// dot, a running clock and a wide level bar, shown while a smart recording's
// key is held. A tool window that never takes the keyboard focus; the user
// may drag it elsewhere, and it opens there next time.
class VelRecordViewShow
{
public:
    // The clock's tick and the closing delay; tests shorten them.
    struct Timing {
        int tickMs = 1000;
        double finishDelay = 0.5;
    };

    static VelRecordViewShow &sharedVelRecordViewShow();

    // Every call but dismiss() may come from any thread; the window work runs
    // on the main thread. Showing starts the clock from 00:00.
    void showSpeechView(const QString &text, qint64 type, qint64 bleEvent);
    // Shows the closing text and hides after the closing delay, then stops
    // the clock; nothing when the window was never made.
    void dismissWithFinishString(const QString &text);
    void dismissWithFinishString(const QString &text, double delayTime);
    void dismissSpeechView();
    void dismissSpeechView(double afterSeconds);
    void dismiss();

    void getAudioDecibelValue(int32_t level);
    void hideMicrophoneLevel();

    void starRecordTimer();
    void recordTimerAction();
    void invalidateRecordTimer();
    // "MM:SS" below an hour, "HH:MM:SS" from then on.
    static QString getMMSSFromSS(quint64 seconds);
    // "volume_<max(level, 0) / 5>".
    static QString volumeImageName(int32_t level);

    // Top-left geometry for a screen: 300 × 90, its left edge W − 380 and its
    // bottom 160 above the screen's bottom.
    static QRect windowRectForScreen(const QRect &screen);
    static inline const QString kFrameKey = QStringLiteral("NSWindow Frame VelRecordViewShow");

    void setTiming(const Timing &timing) { m_timing = timing; }
    bool isVisible() const;
    QString text() const;
    QString levelName() const { return m_levelName; }
    quint64 recordDuration() const { return m_recordDuration; }
    bool clockRunning() const;
    QWidget *window() const;

private:
    VelRecordViewShow();
    void ensureWindow();
    void setLevel(const QString &name);
    void scheduleDismiss(double seconds);
    void setText(const QString &text);

    QPointer<QWidget> m_speechWindow;
    QPointer<QLabel> m_tipImageView;
    QPointer<QLabel> m_tipTextView;
    QPointer<QLabel> m_volumeView;
    QPointer<QTimer> m_timer;
    QPointer<QTimer> m_recordTimer;
    quint64 m_recordDuration = 0;
    QString m_levelName = QStringLiteral("volume_0");
    Timing m_timing;
    std::shared_ptr<VelAudioObjectManagerDelegate> m_levelDelegate;
    VelHudPresenter m_presenter;
};
