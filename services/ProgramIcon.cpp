/*
 * Paints a small card picture into a transparent image and wraps it as an icon.
 */
#include "ProgramIcon.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

QIcon programIcon()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.fillRect(QRect(1, 1, 30, 30), QColor(0, 0, 128));
        painter.fillRect(QRect(4, 7, 24, 18), Qt::white);
        painter.setPen(QColor(255, 0, 0));
        painter.drawLine(6, 11, 25, 11);
        painter.setPen(QColor(0, 128, 128));
        for (int y = 15; y <= 22; y += 3)
            painter.drawLine(6, y, 25, y);
        painter.setPen(QColor(128, 128, 128));
        // A one-pixel outline covers one more pixel each way than its rectangle, so 23 x 17 frames
        // exactly the 24 x 18 white area.
        painter.drawRect(QRect(4, 7, 23, 17));
    }
    // Drawn in six colours of the sixteen-colour palette.
    return QIcon(QPixmap::fromImage(image));
}
