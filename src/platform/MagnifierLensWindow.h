#pragma once

#include <QImage>
#include <QRasterWindow>
#include <QRect>
#include <QTimer>

#include <memory>

class PointerTracker;
class XDamageWatcher;

// A window beside the pointer that shows the screen around the pointer
// enlarged. It copies the screen only when the pointer moved or the X server
// reports a change under the copied area (XDamage), at most once a frame:
// with nothing moving it costs nothing. Without XDamage it copies once per
// frame. It never covers the area it copies, so it never magnifies itself.
class MagnifierLensWindow : public QRasterWindow
{
    Q_OBJECT
public:
    static constexpr int kLensSize = 360; // a square, in logical pixels
    static constexpr int kGap = 24; // between the copied area and the lens
    static constexpr int kMinFactor = 2;
    static constexpr int kMaxFactor = 4;

    MagnifierLensWindow();
    ~MagnifierLensWindow() override;

    void start();
    void stop();
    int factor() const { return m_factor; }
    void setFactor(int factor);

    // Where the copied area and the lens go for a pointer at `pointer` on a
    // screen with geometry `screen` (both in Qt's global coordinates).
    static QRect sourceRect(const QPoint &pointer, const QRect &screen, int factor);
    static QRect lensRect(const QRect &source, const QRect &screen);

    // For tests and measurements: the screen copies made since start().
    int framesCopied() const { return m_copied; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void frame();
    // A copy is due: made now, or at the end of the current frame.
    void schedule();

    QTimer m_frameTimer;
    bool m_pending = false;
    int m_copied = 0;
    QRect m_source;
    std::unique_ptr<PointerTracker> m_tracker;
    std::unique_ptr<XDamageWatcher> m_damage;
    bool m_triedDamage = false;
    QImage m_image;
    QPoint m_lastPointer {-1, -1};
    int m_factor = kMinFactor;
};
