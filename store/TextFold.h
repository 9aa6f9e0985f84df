#pragma once

#include <QString>
#include <QStringView>

// How card text and typed search words are made comparable: one folded form in which case and
// accents no longer count ("Müller", "MULLER" and "muller" are alike), and the digits of a
// phone or fax number on their own ("(312) 555-0142" is "3125550142").
namespace TextFold {

// Compatibility decomposition with every combining mark dropped, then simple case folding,
// then the letters that have no decomposition spelt the plain way (ß ss, ø o, ł l, đ ð d,
// æ ae, œ oe, þ th, ı i, ħ h). Control characters and a lone half of a surrogate pair become
// a blank, so that they part words and never join two; invisible format characters (soft
// hyphen, zero-width joiner, ...) are dropped. Folding folded text changes nothing.
QString fold(QStringView text);

// The decimal digits of the text, in any script, as the digits 0 to 9; nothing else.
QString digits(QStringView text);

} // namespace TextFold
