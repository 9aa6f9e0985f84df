#pragma once

#include "CardSchema.h"
#include "StoreError.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <array>
#include <functional>

// A card's key in its table: given by the storage when the card is stored, kept while the card
// exists, and in the order the cards were added.
using CardKey = qint64;
using CardFields = std::array<QString, CardSchema::FieldCount>;

// A card as it was read or stored: what the user was shown.
struct CardRecord
{
    CardKey key = 0;
    CardFields fields;
    // The stored card's version, raised by every write to it, where the storage keeps one (a
    // shared server); 0 where it keeps none.
    qint64 version = 0;
};

// A card's key and its five fields as UTF-8 bytes.
struct Utf8Card
{
    CardKey key = 0;
    std::array<QByteArray, CardSchema::FieldCount> fields;
    // A field's bytes, written into the room it had (a page read into the page before).
    void setField(int field, const char *bytes, qsizetype size);
};

// A field's text from the UTF-8 bytes a storage holds: a byte order mark at the start is kept
// as the character the field holds (QString::fromUtf8 drops it), a byte that is no part of
// valid UTF-8 (another tool's) is read as the replacement character.
QString textOfUtf8(QByteArrayView bytes);

// A card looked at by a search: its position and what it holds.
struct FoundCard
{
    qint64 position = 0;
    CardRecord record;
};

namespace CardSignature {
class Filter;
}

// Name and Phone of a card, for the grid.
struct GridRow
{
    QString name;
    QString phone;
};

// Everything the record store asks of the storage behind it: one card file, one of its tables
// at a time, its cards by position (0 to count() - 1, in key order) or by key, pages of grid
// rows, and the writes. The storage holds the file for this program alone from open() to
// close() (ErrInUse for a second holder), and its errors are the store's numbers.
//
// A write names the card as the user saw it (`seen`). Storage that others write at the same
// time refuses the write when the stored card is no longer that (changed by another user,
// ErrRecordChanged) or is gone (ErrRecordGone); storage held alone, like the SQLite file, has
// only the key to go by.
class CardBackend : public StoreError
{
public:
    virtual ~CardBackend();

    virtual Error open(const QString &location) = 0;
    // Lets the file go; what the backend keeps for the open table is written back first, and
    // storage that keeps text of deleted cards until then (the card file) is rid of it.
    virtual void close() = 0;
    // How far a close that takes a while has got: `done` of `total` (total 0: unknown).
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // close(), telling how far it has got now and then, and what kept it from leaving the file
    // as close() promises (the file is let go all the same). Storage that closes at once says
    // nothing.
    virtual Error closeTelling(const Progress &progress)
    {
        Q_UNUSED(progress);
        close();
        return ErrNone;
    }
    virtual bool isOpen() const = 0;

    // Makes the table the one the following calls read and write.
    virtual Error selectTable(CardTable table) = 0;
    virtual qint64 count() const = 0;
    // Reads the open table's count afresh, for storage that others write at the same time;
    // storage held alone knows it already.
    virtual Error recount() { return ErrNone; }

    // The card at a position, its key and fields, in one read.
    virtual Error readAt(qint64 position, CardRecord *record) = 0;
    virtual Error positionOf(CardKey key, qint64 *position) = 0;
    // Name and Phone of up to `count` cards from position `first` on.
    virtual Error rows(qint64 first, int count, QVector<GridRow> *rows) = 0;

    virtual Error insert(const CardFields &fields, CardKey *key) = 0;
    // Stores the same new card again after its last insert() or insertAgain() failed, with
    // the fields as they are now. Storage whose inserts can reach it while the answer is lost
    // (a server whose connection dropped) stores the card once: it tells whether the earlier
    // attempt was stored, and then gives that card's key (written with the fields now, as a
    // save of it would be). Others insert.
    virtual Error insertAgain(const CardFields &fields, CardKey *key)
    {
        return insert(fields, key);
    }
    virtual Error update(const CardRecord &seen, const CardFields &fields) = 0;
    virtual Error remove(const CardRecord &seen) = 0;

    // Every card of the open table, whole and in key order, a page at a time: appends up to
    // `count` cards whose keys come after `after` (0: from the first) to *cards. For an export,
    // and for telling which cards of a file to import the table holds already. The default
    // reads them one by one by position.
    virtual Error cardsAfter(CardKey after, int count, QVector<CardRecord> *cards);
    // The same as the bytes the storage holds, UTF-8 (as far as the tools that wrote them kept
    // to it), replacing what *page held, written into its byte arrays where the storage can:
    // for an export, which writes the bytes as they are rather than making text of them and
    // bytes again. The default reads the cards and makes bytes of them.
    virtual Error utf8PageAfter(CardKey after, int count, QVector<Utf8Card> *page);
    // A series of cardsAfter() that sees the table as it stood when it began, on storage that
    // others write at the same time; storage held alone sees nothing change anyway.
    virtual Error beginSnapshot() { return ErrNone; }
    virtual void endSnapshot() { }

    // Adding many cards as one (an import): beginBatch(), addBatch() as often as need be, then
    // commitBatch(), which stores them all, or cancelBatch(), which leaves the table as it was.
    // A failure of any of them leaves the table as it was too, but for a commit whose outcome
    // cannot be told (batchUnsure()). Nothing else writes in between; a read in between may or
    // may not see the cards added so far. *first: the key of the first card added, 0 when the
    // batch held none.
    virtual Error beginBatch() = 0;
    virtual Error addBatch(const QVector<CardFields> &cards) = 0;
    virtual Error commitBatch(CardKey *first) = 0;
    virtual void cancelBatch() = 0;
    // After a failed commitBatch(): whether the cards may have been stored all the same (the
    // answer to the commit was lost, and what became of it could not be learnt).
    virtual bool batchUnsure() const { return false; }

    // Finding. Looks at up to `cards` cards from position `from` on, not past the last, and
    // appends to *found, in order, those that may match the filter, read whole; *next = the
    // position after the last card looked at. The caller decides which found cards match.
    // Storage that keeps signatures passes over the cards they rule out without reading them,
    // may stop early after a few reads (*next tells where), and may look at none while it loads
    // the signatures (*next == from); the default reads every card. Storage on a server, where
    // each step is a round trip, lets its own index narrow the cards down and may look at more
    // than `cards` in a step, as many as it can in a few milliseconds.
    virtual Error findStep(const CardSignature::Filter &filter, qint64 from, int cards,
        QVector<FoundCard> *found, qint64 *next);

    // Finding: the storage's signatures of the open table.
    virtual bool findIndexNeedsBuild() { return false; } // lacking, stale format, or damaged
    // Builds the open table's signatures `cards` at a time; the first call begins, and when
    // *done == *total the build is committed. Nothing else may write meanwhile.
    virtual Error findIndexBuildStep(int cards, qint64 *done, qint64 *total);
    virtual void findIndexBuildCancel() { } // the file is left as it was
    // Loads up to `cards` more of the open table's signatures into memory, so that the first
    // search need not; *loaded once they all are (or the storage keeps none to load).
    virtual Error findIndexLoadStep(int cards, bool *loaded);
    // The version the last successful insert or update gave the card it wrote.
    virtual qint64 lastWrittenVersion() const { return 0; }
    // The reason behind the last error, in the words of the storage (a server's own message),
    // for the errors whose number alone does not tell it; empty otherwise.
    virtual QString errorDetail() const { return QString(); }
};
