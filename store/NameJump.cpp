#include "NameJump.h"

#include "CardSignature.h"
#include "TextFold.h"

#include <algorithm>

namespace {

// The grid's rows read first: a prefix that many names start with is met among them.
constexpr int Near = 64;
// Cards handed to the storage at a time after them.
constexpr int Slice = 1 << 16;

} // namespace

NameJump::NameJump(CardBackend *backend)
    : m_backend(backend)
{ }

StoreError::Error NameJump::find(const QString &prefix, qint64 start, qint64 *position)
{
    *position = -1;
    const qint64 count = m_backend->count();
    const QString folded = TextFold::fold(prefix);
    if (count <= 0 || folded.isEmpty())
        return ErrNone;
    start = std::clamp<qint64>(start, 0, count - 1);

    // The next few names in one read of grid rows.
    QVector<GridRow> rows;
    if (const Error error
        = m_backend->rows(start, int(std::min<qint64>(Near, count - start)), &rows))
        return error;
    for (int i = 0; i < rows.size(); ++i) {
        if (TextFold::fold(rows.at(i).name).startsWith(folded)) {
            *position = start + i;
            return ErrNone;
        }
    }

    // Then the rest up to the end and from the first card up to the start, passing over the
    // cards whose name heads rule them out.
    const CardSignature::Filter filter = CardSignature::Filter::namePrefix(folded);
    const qint64 ranges[2][2] = { { start + rows.size(), count }, { 0, start } };
    QVector<FoundCard> found;
    for (const auto &range : ranges) {
        for (qint64 at = range[0]; at < range[1];) {
            found.clear();
            qint64 next = at;
            const int cards = int(std::min<qint64>(Slice, range[1] - at));
            if (const Error error = m_backend->findStep(filter, at, cards, &found, &next))
                return error;
            for (const FoundCard &card : std::as_const(found)) {
                if (card.position < range[1]
                    && TextFold::fold(card.record.fields[CardSchema::Name]).startsWith(folded)) {
                    *position = card.position;
                    return ErrNone;
                }
            }
            if (next > count)
                break;
            at = next;
        }
    }
    return ErrNone;
}
