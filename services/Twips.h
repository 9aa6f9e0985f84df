#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Places and sizes of windows and controls are written in twips: 1440 to a logical inch, so
// 15 to a pixel at 96 dpi. Every conversion goes through here and follows the screen's DPI.
namespace Twips {

// The logical DPI in use: the primary screen's, or the one a test has set.
qreal dpi();
void setDpi(qreal dpi); // 0 goes back to the screen's

int toPixels(double twips);
double fromPixels(double pixels);
QRect rect(double left, double top, double width, double height);
QSize size(double width, double height);
QPoint point(double left, double top);

} // namespace Twips
