/*
 * Paints a captioned panel with two bevels and reports a left double click as a signal. The
 * setters store a value and ask for a repaint; paintEvent works out the whole picture from those
 * values, the font and the palette each time.
 */
#include "InfoBevelPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

InfoBevelPanel::InfoBevelPanel(const QString &caption, QWidget *parent)
    : QWidget(parent)
{
    setCaption(caption);
}

void InfoBevelPanel::setCaption(const QString &caption)
{
    m_caption = caption;
    setAccessibleName(caption);
    update();
}

void InfoBevelPanel::setBevelWidth(int pixels)
{
    m_bevelWidth = pixels;
    update();
}

void InfoBevelPanel::setBorderWidth(int pixels)
{
    m_borderWidth = pixels;
    update();
}

void InfoBevelPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // The bevels keep the classic white and grey whatever the face colour is.
    QPalette shades = palette();
    shades.setColor(QPalette::Light, Qt::white);
    shades.setColor(QPalette::Dark, QColor(128, 128, 128));
    qDrawShadePanel(&painter, rect(), shades, false, m_bevelWidth);
    // With the default widths 1 and 3 the inset is 4: a panel of 100 x 30 gets an inner bevel of
    // 92 x 22. At 8 pixels or less in either direction nothing is left inside, and the check below
    // skips the inner bevel.
    const int inset = m_bevelWidth + m_borderWidth;
    const QRect inner = rect().adjusted(inset, inset, -inset, -inset);
    if (inner.isValid())
        qDrawShadePanel(&painter, inner, shades, true, m_bevelWidth);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_caption);
}

void InfoBevelPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}
