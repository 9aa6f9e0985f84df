/*
 * Converts between twips and pixels by one formula, pixels = twips * dpi / 1440, at a DPI that
 * setDpi() can fix.
 */
#include "Twips.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {
qreal g_dpi = 0;
}

namespace Twips {

qreal dpi()
{
    if (g_dpi > 0)
        return g_dpi;
    // Before the application object exists there is no screen, and 96 stands in.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInch();
    return 96.0;
}

void setDpi(qreal value)
{
    g_dpi = value;
}

int toPixels(double twips)
{
    return static_cast<int>(std::lround(twips * dpi() / 1440.0));
}

double fromPixels(double pixels)
{
    return pixels * 1440.0 / dpi();
}

QRect rect(double left, double top, double width, double height)
{
    // At 96 dpi, left 100 and width 100 give edges 7 and 13, so a width of 6, where size() gives 7
    // for the same 100.
    const int x = toPixels(left);
    const int y = toPixels(top);
    // The far edges are rounded, not the sizes, so that neighbours meet without gaps.
    return QRect(x, y, toPixels(left + width) - x, toPixels(top + height) - y);
}

QSize size(double width, double height)
{
    return QSize(toPixels(width), toPixels(height));
}

QPoint point(double left, double top)
{
    return QPoint(toPixels(left), toPixels(top));
}

} // namespace Twips
