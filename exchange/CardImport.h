#pragma once

#include "CardReader.h"
#include "ImportedCard.h"

#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class CsvMapping;
class CsvReader;
class RecordStore;

// Importing a file of cards (CSV or vCard) into the open table of a record store, in slices
// that a window runs from a zero-interval timer, a few milliseconds each, so that it stays
// responsive and Cancel is taken at once:
//
//   Matching   the cards the table holds already are read, a page at a time, and kept as
//              digests (CardKeySet), so that the file's cards can be held against them;
//   Reading    the file is read through once: how many cards it will add, the first of them as
//              cards, the ones left out and why, the ones cut to fit their box, the empty rows;
//              for CSV the columns and which field each goes to, which the window may change
//              (the file is then read through again, the table's digests kept);
//   Ready      the preview is complete; nothing has been written;
//   Importing  once the user confirms: the file read again from its first card, each card to
//              add given today's date and stored in one adding of many cards (RecordStore),
//              committed after the last; the card file then shows the first card imported;
//   Imported, Failed, Cancelled: over. A failure or a cancel leaves the table as it was.
class CardImport
{
public:
    enum class Stage { Matching, Reading, Ready, Importing, Imported, Failed, Cancelled };
    // The cards of the file kept for the preview, from its first on (left-out ones among them).
    static constexpr int PreviewCards = 100;
    // What the preview keeps of each field of those cards: the beginning, so that a file of
    // long notes is not held in memory for a look at its first cards.
    static constexpr int PreviewChars = 2000;
    // Cards stored in one call of the store.
    static constexpr int CardsPerBatch = 500;

    // A card of the preview: as it will be added, and whether the table holds it already.
    struct PreviewCard
    {
        ImportedCard card;
        bool alreadyHere = false;
    };

    CardImport(RecordStore *store, const QString &path);
    ~CardImport();
    CardImport(const CardImport &) = delete;
    CardImport &operator=(const CardImport &) = delete;

    Stage stage() const { return m_stage; }
    bool isOver() const;
    // Runs the stage on for about `milliseconds`; false once it is over (Ready, or the import
    // over), true while there is more to do.
    bool step(int milliseconds = 8);
    // How far the stage has come, 0 to 1000, or -1 while that cannot be told.
    int permille() const;

    // The file: its name without the folder, the format, the table the cards go to.
    QString fileName() const { return m_fileName; }
    CardReader::Format format() const;
    QString tableName() const { return m_table; }
    // CSV only (else null): the columns, the separator, the header row and the mapping.
    const CsvReader *csv() const;
    // For a CSV file, which column goes to which field: the preview reads the file through
    // again with it.
    void setMapping(const CsvMapping &mapping);

    // What the preview found so far (all of it once Ready).
    const QVector<PreviewCard> &firstCards() const { return m_first; }
    qint64 cardsFound() const { return m_found; } // cards with a name
    qint64 leftOut() const { return m_leftOut; } // cards without one
    qint64 cutToFit() const { return m_cut; }
    qint64 emptyRows() const;
    qint64 alreadyHere() const { return m_alreadyHere; }
    // Cards already in the table are left out unless this is turned off (on at first).
    void setSkipAlreadyHere(bool skip) { m_skipHere = skip; }
    bool skipsAlreadyHere() const { return m_skipHere; }
    // The cards the import will add.
    qint64 toAdd() const { return m_found - (m_skipHere ? m_alreadyHere : 0); }

    // From Ready: the import begins, with `date` (today's, as the date box shows it) as every
    // card's Last Update. False, with message(), when it cannot.
    bool start(const QString &date);
    // Stops the preview or the import; an import's cards are not stored.
    void cancel();
    // Cards stored so far (in the import's transaction until it is committed).
    qint64 added() const { return m_added; }

    // Why the preview or the import failed, or what the import did, in the user's words.
    QString message() const { return m_message; }
    // A failed import whose commit may have stored the cards all the same.
    bool unsure() const { return m_unsure; }

private:
    bool matchStep();
    bool readStep();
    bool importStep();
    CsvReader *choosable();
    void restartReading();
    bool readerFailed();
    bool storeFailed();
    bool isHere(const ImportedCard &card) const;

    RecordStore *m_store;
    QString m_fileName;
    QString m_table;
    std::unique_ptr<CardReader> m_reader;
    CardKeySet m_here;
    Stage m_stage = Stage::Matching;
    qint64 m_matched = 0;
    QVector<PreviewCard> m_first;
    qint64 m_found = 0;
    qint64 m_leftOut = 0;
    qint64 m_cut = 0;
    qint64 m_alreadyHere = 0;
    bool m_skipHere = true;
    QString m_date;
    qint64 m_added = 0;
    // For each card the preview read, whether the table holds it: the import asks no digests.
    std::vector<bool> m_hereAt;
    std::size_t m_imported = 0; // cards of the file the import has read
    QVector<ImportedCard> m_read;
    QVector<CardFields> m_batch;
    QString m_message;
    bool m_unsure = false;
};
