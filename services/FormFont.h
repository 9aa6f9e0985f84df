#pragma once

#include <QFont>

// The forms' font at the given point size. The windows were laid out for MS Sans Serif, which
// Linux desktops lack; Liberation Sans has the same widths as the metrics the layout expects,
// and the system's sans serif stands in where it is missing.
QFont formFont(qreal points, bool bold = false);
