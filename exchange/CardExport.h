#pragma once

#include "CardWriter.h"

#include <QString>

#include <memory>

class RecordStore;

// Exporting the open table of a record store to a CSV or vCard file, in slices that a window
// runs from a zero-interval timer, a few milliseconds each: the cards are read a page at a time
// (RecordStore's reading of many cards, which on a server sees the table as it stood when the
// export began) and written as they come into a file of the owner's only beside the target
// (ExportFile), renamed onto it once every card is on disk. A failure or a cancel leaves a file
// already at the target as it was.
class CardExport
{
public:
    enum class Stage { Writing, Written, Failed, Cancelled };
    static constexpr int CardsPerPage = 500;

    // CSV unless the target's name ends in .vcf or .vcard.
    static CardWriter::Format formatFor(const QString &path);

    CardExport(RecordStore *store, const QString &path, CardWriter::Format format);
    ~CardExport();
    CardExport(const CardExport &) = delete;
    CardExport &operator=(const CardExport &) = delete;

    Stage stage() const { return m_stage; }
    bool isOver() const { return m_stage != Stage::Writing; }
    // Writes on for about `milliseconds`; false once the export is over.
    bool step(int milliseconds = 8);
    // Cards written so far, of how many the table held when the export began.
    qint64 written() const { return m_written; }
    qint64 total() const { return m_total; }
    int permille() const;
    void cancel();

    QString fileName() const { return m_fileName; }
    QString tableName() const { return m_table; }
    // Why the export failed, or what it wrote, in the user's words.
    QString message() const { return m_message; }

private:
    bool begin();
    bool fail(const QString &reason);

    RecordStore *m_store;
    QString m_fileName;
    QString m_table;
    CardWriter::Format m_format;
    ExportFile m_file;
    std::unique_ptr<CardWriter> m_writer;
    // The page of cards being written, as the card file holds them; its bytes' room is reused
    // by the next page.
    QVector<Utf8Card> m_page;
    Stage m_stage = Stage::Writing;
    bool m_begun = false;
    qint64 m_written = 0;
    qint64 m_total = 0;
    QString m_message;
};
