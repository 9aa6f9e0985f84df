#include "FormIcons.h"

#include <QPainter>
#include <QPixmap>

namespace FormIcons {

QIcon calendar()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // A month sheet: a red title strip with two rings over a grid of days.
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    painter.drawRect(2, 4, 27, 26);
    painter.fillRect(3, 5, 26, 6, QColor(128, 0, 0));
    painter.fillRect(8, 2, 3, 6, QColor(128, 128, 128));
    painter.fillRect(21, 2, 3, 6, QColor(128, 128, 128));
    painter.setPen(QColor(128, 128, 128));
    for (int x = 6; x < 29; x += 4)
        painter.drawLine(x, 12, x, 29);
    for (int y = 15; y < 30; y += 4)
        painter.drawLine(3, y, 28, y);
    painter.fillRect(15, 20, 3, 3, QColor(0, 0, 128));
    return QIcon(pixmap);
}

} // namespace FormIcons
