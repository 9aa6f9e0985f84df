#include "NameJump.h"

#include "TextFold.h"

#include <algorithm>

namespace {

// Grid rows read at a time while looking.
constexpr int Page = 256;

} // namespace

NameJump::NameJump(CardBackend *backend)
    : m_backend(backend)
{ }

StoreError::Error NameJump::find(const QString &prefix, qint64 start, qint64 *position)
{
    *position = -1;
    const qint64 count = m_backend->count();
    if (count <= 0)
        return ErrNone;
    const QString folded = TextFold::fold(prefix);
    if (folded.isEmpty())
        return ErrNone;
    start = std::clamp<qint64>(start, 0, count - 1);
    QVector<GridRow> rows;
    // From start to the end, then from the first card up to start.
    for (qint64 looked = 0; looked < count;) {
        const qint64 first = (start + looked) % count;
        const int want = int(std::min<qint64>({ Page, count - looked, count - first }));
        if (const Error error = m_backend->rows(first, want, &rows))
            return error;
        if (rows.isEmpty())
            return ErrNoCurrentRecord;
        for (int i = 0; i < rows.size(); ++i) {
            if (TextFold::fold(rows.at(i).name).startsWith(folded)) {
                *position = first + i;
                return ErrNone;
            }
        }
        looked += rows.size();
    }
    return ErrNone;
}
