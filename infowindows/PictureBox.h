#pragma once

#include <QImage>
#include <QWidget>

// A picture box that prints text: a print position (CurrentX, CurrentY) and widths in the
// box's own user scale, and with AutoRedraw a persistent image that keeps what was printed,
// also while the box is hidden, and is repainted from there.
class PictureBox : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureBox)
public:
    explicit PictureBox(QWidget *parent = nullptr);

    bool autoRedraw() const { return m_autoRedraw; }
    void setAutoRedraw(bool on);

    // The user scale: the inner area runs from (left, top) over width x height units.
    void setScale(double left, double top, double width, double height);
    double scaleLeft() const { return m_scale.left(); }
    double scaleTop() const { return m_scale.top(); }
    double scaleWidth() const { return m_scale.width(); }
    double scaleHeight() const { return m_scale.height(); }

    double currentX() const { return m_currentX; }
    double currentY() const { return m_currentY; }
    void setCurrentX(double x) { m_currentX = x; }
    void setCurrentY(double y) { m_currentY = y; }

    // In user units, for the box's font.
    double textWidth(const QString &text) const;
    double textHeight() const;

    // Prints at the print position, which then moves to the start of the next line.
    void print(const QString &text);
    // Clears the drawing and puts the print position back to the scale's origin.
    void cls();

    const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double unitsPerPixelX() const;
    double unitsPerPixelY() const;
    void fitImage();

    QRectF m_scale;
    double m_currentX = 0;
    double m_currentY = 0;
    bool m_autoRedraw = false;
    QImage m_image;
};
