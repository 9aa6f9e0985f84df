// libFuzzer target: any bytes, read as UTF-16 and cut into the fields of a card and a typed
// search. Folding folded text changes nothing, and a card that the search matches is never
// ruled out by its signature.
#include "CardSearch.h"
#include "CardSignature.h"
#include "TextFold.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString all = QString::fromUtf16(
        reinterpret_cast<const char16_t *>(data), qsizetype(size / sizeof(char16_t)));
    // Fields are parted by U+0001, the last part is the search.
    QStringList parts = all.split(QChar(1));
    const QString typed = parts.takeLast();
    CardFields card;
    for (int field = 0; field < CardSchema::FieldCount && field < parts.size(); ++field)
        card[field] = parts.at(field);

    const QString folded = TextFold::fold(all);
    if (TextFold::fold(folded) != folded)
        std::abort();
    const CardQuery query(typed);
    if (query.matches(card) && !CardSignature::Filter(query).mayMatch(CardSignature::ofCard(card)))
        std::abort();
    return 0;
}
