/*
 * Draws the etched frame line first and then, if there is a caption, blanks a piece of its top
 * edge and writes the caption there.
 */
#include "ThreeDFrame.h"

#include <QPainter>

ThreeDFrame::ThreeDFrame(const QString &caption, QWidget *parent)
    : QWidget(parent)
    , m_caption(caption)
{
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(caption);
    setForegroundRole(QPalette::ButtonText);
}

void ThreeDFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int top = metrics.height() / 2;
    // Starts at half the text height, so the line runs through the caption's middle. drawRect
    // covers one pixel more than the rectangle's size: at width 100 the dark line spans columns 0
    // to 98 and the light one 1 to 99.
    const QRect line = rect().adjusted(0, top, -2, -2);
    // An etched line: a shadow with a light line one pixel down and right.
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(line.translated(1, 1));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(line);

    if (m_caption.isEmpty())
        return;
    const int left = metrics.averageCharWidth();
    const QRect text(left, 0, metrics.horizontalAdvance(m_caption) + 4, metrics.height());
    painter.fillRect(text, palette().color(backgroundRole()));
    painter.setPen(palette().color(QPalette::ButtonText));
    painter.drawText(text, Qt::AlignCenter, m_caption);
}
