#pragma once

#include <QRectF>
#include <QWidget>

// The spotlight's veil: black at 85 % over the whole view except a clear
// circle inscribed in highlightRect. Without a compositor the alpha cannot
// blend, so the view shapes its window instead: the veil is then opaque and
// the circle a real hole.
class MaskHighlightView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kVeilAlpha = 0.85;

    explicit MaskHighlightView(QWidget *parent = nullptr);

    // In the view's own coordinates (origin at its lower left).
    QRectF highlightRect() const { return m_highlightRect; }
    void setHighlightRect(const QRectF &rect);

    // Cut the circle out of the window's shape (no compositor).
    void setShapesWindow(bool on);
    bool shapesWindow() const { return m_shapesWindow; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRect holeInWidget() const;
    void updateShape();

    QRectF m_highlightRect;
    bool m_shapesWindow = false;
};
