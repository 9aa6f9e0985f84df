/*
 * Gives the font its families in order of preference, with a sans serif hint behind them.
 */
#include "FormFont.h"

#include <QStringList>

QFont formFont(qreal points, bool bold)
{
    QFont font;
    font.setFamilies({ QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
        QStringLiteral("Arial"), QStringLiteral("DejaVu Sans") });
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}
