// libFuzzer target: any bytes, read as UTF-16 and cut into the fields of a card and a typed
// search. Folding folded text changes nothing, a card that the search matches is never ruled out
// by its signature, a name that starts with the typed text never by its heads, and the stored
// form reads back as written.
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
    const CardSignature::Signature signature = CardSignature::signatureOf(card);
    const QString prefix = TextFold::fold(typed);
    if (TextFold::fold(card[0]).startsWith(prefix)
        && !CardSignature::Filter::namePrefix(prefix).mayMatch(signature.bits, signature.heads))
        std::abort();
    const CardSignature::Signature read
        = CardSignature::fromBytes(CardSignature::toBytes(signature));
    if (read.bits != signature.bits || read.heads != signature.heads)
        std::abort();
    return 0;
}
