#pragma once

#include "overlays/VelHudPresenter.h"

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>

class QLabel;
class QTimer;
class QWidget;
class VelAudioObjectManagerDelegate;

// The speech HUD: a small white panel at the lower right of the main screen
// with the function's icon, a prompt and the live microphone level, shown
// during voice typing, search and translation and for short notices. It is a
// tool window above everything that never takes the keyboard focus, so the
// application being dictated into keeps it.
class VelSpeechViewShow
{
public:
    static VelSpeechViewShow &sharedVelSpeechViewShow();

    // Every call may come from any thread; the window work runs on the main thread.
    void showSpeechView(const QString &text, qint64 type, qint64 bleEvent);
    // Shows the closing text, then hides the HUD after the delay (0.5 s by
    // default); an empty text hides it at once.
    void dismissWithFinishString(const QString &text);
    void dismissWithFinishString(const QString &text, double delayTime);
    void dismissSpeechView();
    void dismissSpeechView(double afterSeconds);
    // Hides the HUD now; main thread only.
    void dismiss();

    // Level delegate calls (any thread).
    void getAudioDecibelValue(int32_t level);
    void hideMicrophoneLevel();

    // The image name a level shows: "level_0" up to 30, then "level_<level/10>".
    static QString levelImageName(int32_t level);
    // The icon a function code chooses; empty when the code keeps the current one.
    static QString iconImageName(qint64 type);

    // What is on screen, for observers (tests, the simulator's state query).
    bool isVisible() const;
    QString text() const;
    QString iconName() const { return m_iconName; }
    QString levelName() const { return m_levelName; }
    bool levelVisible() const;
    QWidget *window() const;

    // Geometry of the window in screen coordinates (top-left origin) for a
    // screen of the given geometry, at the panel's smallest size.
    static QRect windowRectForScreen(const QRect &screen);
    // Where the panel of the given size goes: its bottom and its left edge
    // as for the smallest panel, moved left as far as a wider one needs to
    // stay on the screen.
    static QRect windowRectForScreen(const QRect &screen, const QSize &size);

    // The panel's inner layout for a text in a font: the icon at the left,
    // the level bar beside it, the label after both, none overlapping. A
    // text wider than the label widens the panel (up to a width that stays
    // on the screen), then wraps and makes the panel taller.
    struct Layout {
        QSize window;
        QRect icon;
        QRect level;
        QRect label;
    };
    static Layout layoutFor(const QString &text, const QFont &font, const QRect &screen);
    // The label's font: the desktop's font family at the HUD's size.
    static QFont labelFont();

private:
    VelSpeechViewShow();
    void ensureWindow();
    void setIcon(const QString &name);
    void setLevel(const QString &name);
    void scheduleDismiss(double seconds);
    // Puts the panel on screen in its usual corner, at the size its text gave it.
    void present();
    void setText(const QString &text);

    QPointer<QWidget> m_speechWindow;
    QPointer<QLabel> m_tipImageView;
    QPointer<QLabel> m_tipTextView;
    QPointer<QLabel> m_volumeView;
    QPointer<QTimer> m_timer;
    QString m_iconName = QStringLiteral("SpeechLeft");
    QString m_levelName = QStringLiteral("level_0");
    std::shared_ptr<VelAudioObjectManagerDelegate> m_levelDelegate;
    VelHudPresenter m_presenter;
};
