#pragma once

#include <QImage>
#include <QRasterWindow>
#include <QRect>
#include <QTimer>

// A window beside the pointer that shows the screen around the pointer
// enlarged, refreshed once per frame. It never covers the area it copies, so
// it never magnifies itself.
class MagnifierLensWindow : public QRasterWindow
{
    Q_OBJECT
public:
    static constexpr int kLensSize = 360; // a square, in logical pixels
    static constexpr int kGap = 24;       // between the copied area and the lens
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

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void frame();

    QTimer m_frameTimer;
    QImage m_image;
    QPoint m_lastPointer{-1, -1};
    int m_factor = kMinFactor;
};
