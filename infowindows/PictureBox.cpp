/*
 * Keeps printed text in an image and copies it to the screen when the widget is painted. Printing
 * works in user units, which the unitsPerPixel functions relate to the current widget size, so the
 * size, scale and font in force at the moment of a print decide where its text lands; later
 * changes do not move it. Switching AutoRedraw off discards the image.
 */
#include "PictureBox.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

PictureBox::PictureBox(QWidget *parent)
    : QWidget(parent)
    , m_scale(0, 0, 1, 1)
{
    setBackgroundRole(QPalette::Button);
    setForegroundRole(QPalette::WindowText);
    setAutoFillBackground(true);
}

void PictureBox::setAutoRedraw(bool on)
{
    m_autoRedraw = on;
    if (on)
        fitImage();
    else
        m_image = QImage();
    update();
}

void PictureBox::setScale(double left, double top, double width, double height)
{
    m_scale = QRectF(left, top, width, height);
}

double PictureBox::unitsPerPixelX() const
{
    // Zero for a box without width, so text measures as 0 there; print checks the size itself
    // before it divides by this.
    return width() > 0 ? m_scale.width() / width() : 0;
}

double PictureBox::unitsPerPixelY() const
{
    return height() > 0 ? m_scale.height() / height() : 0;
}

double PictureBox::textWidth(const QString &text) const
{
    return QFontMetricsF(font()).horizontalAdvance(text) * unitsPerPixelX();
}

double PictureBox::textHeight() const
{
    return QFontMetricsF(font()).height() * unitsPerPixelY();
}

void PictureBox::print(const QString &text)
{
    // Without AutoRedraw there is nothing that keeps the drawing, so only the position moves.
    if (m_autoRedraw && !m_image.isNull() && width() > 0 && height() > 0) {
        const QPointF origin((m_currentX - m_scale.left()) / unitsPerPixelX(),
            (m_currentY - m_scale.top()) / unitsPerPixelY());
        QPainter painter(&m_image);
        painter.setFont(font());
        painter.setPen(palette().color(foregroundRole()));
        // drawText takes the baseline, whereas the print position is the top of the line, hence
        // the added ascent.
        painter.drawText(origin + QPointF(0, QFontMetricsF(font()).ascent()), text);
        update();
    }
    m_currentX = m_scale.left();
    m_currentY += textHeight();
}

void PictureBox::cls()
{
    if (!m_image.isNull())
        m_image.fill(palette().color(backgroundRole()));
    m_currentX = m_scale.left();
    m_currentY = m_scale.top();
    update();
}

void PictureBox::fitImage()
{
    // The image grows but never shrinks: a box of 100 x 50 made 80 x 60 gets an image of 100 x 60,
    // so text cut off by the narrower box is kept. The minimum of 1 x 1 is there because an empty
    // QImage is null and cannot be painted on.
    const QSize wanted = size().expandedTo(m_image.size()).expandedTo(QSize(1, 1));
    if (wanted == m_image.size())
        return;
    QImage grown(wanted, QImage::Format_ARGB32_Premultiplied);
    grown.fill(palette().color(backgroundRole()));
    if (!m_image.isNull()) {
        QPainter painter(&grown);
        painter.drawImage(0, 0, m_image);
    }
    m_image = grown;
}

void PictureBox::resizeEvent(QResizeEvent *event)
{
    if (m_autoRedraw)
        fitImage();
    QWidget::resizeEvent(event);
}

void PictureBox::paintEvent(QPaintEvent *event)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(event->rect(), m_image, event->rect());
}
