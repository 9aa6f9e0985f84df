#pragma once

#include "CardBackend.h"
#include "RecordStore.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

// The file of cards the import proofs bring in, and the cards it must give. Every card is told
// from every other by its number, in each of its fields, so that a card out of order, one
// stored twice or one that mixes two can be told; the notes hold accents, quotes, a comma and
// a line break, which the CSV must quote.
namespace ImportCards {

inline const QString &date()
{
    static const QString day = QStringLiteral("3/14/27");
    return day;
}

// The nth card of the file (from 1) as the import stores it.
inline CardFields card(qint64 n)
{
    const QString number = QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
    return { QStringLiteral("Imported %1").arg(number), QStringLiteral("555-%1").arg(number),
        n % 3 == 0 ? QStringLiteral("556-%1").arg(number) : QString(),
        QStringLiteral("Dossier n\u00b0 %1, met at \u00abZur Linde\u00bb, \"paid\" 40 \u20ac;\n"
                       "follow up")
            .arg(number),
        date() };
}

inline QByteArray quoted(const QString &field)
{
    QByteArray bytes = field.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n'))
        return bytes;
    return '"' + bytes.replace("\"", "\"\"") + '"';
}

// Writes cards 1..count as CSV with the program's own header row.
inline bool write(const QString &path, qint64 count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk("Name,Phone,Fax,Notes\r\n");
    for (qint64 n = 1; n <= count; ++n) {
        const CardFields fields = card(n);
        for (int field = 0; field < 4; ++field)
            chunk += (field ? "," : "") + quoted(fields[field]);
        chunk += "\r\n";
        if (chunk.size() > (1 << 20) || n == count) {
            if (file.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return file.flush();
}

// Every card of the store's open table, in its order.
inline bool readAll(RecordStore &store, QVector<CardFields> *cards)
{
    if (!store.beginReadingCards())
        return false;
    QVector<CardRecord> page;
    bool ok = true;
    while ((ok = store.readCards(1000, &page)) && !page.isEmpty()) {
        for (const CardRecord &record : std::as_const(page))
            cards->append(record.fields);
        page.clear();
    }
    store.endReadingCards();
    return ok;
}

// Where `cards` first differs from `before` followed by cards 1..imported, or -1.
inline qint64 firstDifference(
    const QVector<CardFields> &cards, const QVector<CardFields> &before, qint64 imported)
{
    const qint64 expected = before.size() + imported;
    for (qint64 at = 0; at < qMin<qint64>(cards.size(), expected); ++at) {
        const CardFields want = at < before.size() ? before.at(at) : card(at - before.size() + 1);
        if (cards.at(at) != want)
            return at;
    }
    return cards.size() == expected ? -1 : qMin<qint64>(cards.size(), expected);
}

} // namespace ImportCards
