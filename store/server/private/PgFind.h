#pragma once

#include "CardBackend.h"
#include "CardSignature.h"
#include "PositionIndex.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class PgCardFile;

// Finding cards on the server. The server cannot fold text the way this program does
// (TextFold), so each card row carries its text folded by the program that wrote it:
// "trovask_fold" holds the folded Name, the folded Notes and the digits of Phone and of Fax,
// parted by a character that folding never leaves in a word (so a word never runs across two
// fields), with a trigram index (pg_trgm) for parts of words and a b-tree on the folded name's
// head ("trovask_fold_name", made from it by the server) and the key for the grid's jump.
// "trovask_fold_of" is a checksum of the four fields it was folded from and of the fold itself: a
// trigger empties both when they do not belong together (a row written by psql or any other tool, a
// changed field without a new fold, a fold written without its checksum), and a row without a fold
// is a candidate for every search. The server only narrows the cards down: every card it hands over
// is compared in full by the program (CardQuery), so the results are those of a plain scan.
//
// A card file made before finding came to the server lacks the columns: its cards are still
// found, each read whole and compared, until the owner runs the set-up again
// (trovask-mkdb --server), which adds them and folds the cards' text.
namespace PgFind {

constexpr char FoldColumn[] = "\"trovask_fold\"";
constexpr char FoldOfColumn[] = "\"trovask_fold_of\"";
// The folded name's first HeadLength characters, made by the server from the folded column.
constexpr char FoldNameColumn[] = "\"trovask_fold_name\"";
// Between the fields in the folded column: a control character, which folding turns into a
// blank, so that no folded word holds it.
constexpr char16_t FieldSeparator = u'\x1f';
// The folded name's head indexed for the jump, and the most of a word sent to the server.
constexpr int HeadLength = 64;
constexpr int WordLength = 32;
// The most words the server narrows by; the rest are compared by the program alone.
constexpr int MostWords = 4;

// What finding needs on the server, for each table, beside its two functions (the checksum,
// "trovask_fold_sum", and the trigger's, made by the set-up); every statement leaves what is
// there already as it is, so that the set-up can run again on an older card file. Every name
// is given its schema: the card file's, and pg_trgm's for its operator class.
QStringList setupSql(const QString &schema, const QString &trgmSchema);
// Which of the three tables have the folded column and the new cards' token (PgCardFile.h): a
// row for each table and column that is there, the table's name and the column's
// ("trovask_fold_of" standing for the folded columns).
QByteArray columnsSql();
// The folded column's value for a card.
QString foldedText(const CardFields &fields);
// The insert's extra columns and their values, each after a comma ($6 the folded text), and
// the update's settings ($8).
QString insertColumns();
QString insertValues();
QString updateSets();

} // namespace PgFind

// One search's walk through a table on the server, a bounded statement per step: the cards of
// a range of keys that may match, at most Limit of them, with their positions worked out from
// the block counts that moves use. The range is sized by what the walk's steps took so far,
// so that no step keeps the user waiting long, however many cards the table holds.
class PgFinder
{
public:
    // Forgets where the last walk got to (a write moved the positions, another table).
    void forget() { m_nextPosition = -1; }
    StoreError::Error step(PgCardFile *file, const CardSignature::Filter &filter, qint64 from,
        int cards, QVector<FoundCard> *found, qint64 *next);

    static constexpr int Limit = 64;
    static constexpr qint64 FirstSpan = 16384;
    static constexpr qint64 LeastSpan = PositionIndex::BlockSpan;
    static constexpr qint64 MostSpan = qint64(1) << 24;
    static constexpr double StepMs = 8;

private:
    qint64 m_nextPosition = -1;
    CardKey m_nextKey = 0;
    qint64 m_span = FirstSpan;
    double m_fixedMs = -1; // the least a step of this walk took
};
