/*
 * Writes a store's open table to a file in timed slices, from the first page read to the file's
 * commit. The first step() opens the store's reading, the file and the writer in that order; each
 * pass of its loop then moves one page from store to writer. A page that is not full ends the run.
 * Errors go through fail(), which gives up the file and the reading together.
 */
#include "CardExport.h"

#include "MessageTexts.h"
#include "RecordStore.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

CardWriter::Format CardExport::formatFor(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("vcf") || suffix == QLatin1String("vcard")
        ? CardWriter::Format::Vcard
        : CardWriter::Format::Csv;
}

CardExport::CardExport(RecordStore *store, const QString &path, CardWriter::Format format)
    : m_store(store)
    , m_fileName(QFileInfo(path).fileName())
    , m_table(store->recordSource())
    , m_format(format)
    , m_file(path)
{ }

CardExport::~CardExport()
{
    cancel();
}

int CardExport::permille() const
{
    if (isOver())
        return 1000;
    // Stays -1 until begin() has a count, and for an empty table; 1500 cards of 6000 give 250.
    return m_total > 0 ? int(std::clamp<qint64>(m_written * 1000 / m_total, 0, 1000)) : -1;
}

bool CardExport::begin()
{
    m_begun = true;
    if (!m_store->beginReadingCards())
        return fail(m_store->lastErrorMessage());
    m_total = m_store->recordCount();
    if (!m_file.open())
        return fail(m_file.errorString());
    m_writer = CardWriter::create(m_format, m_file.device());
    if (!m_writer->begin())
        return fail(m_writer->errorString());
    return true;
}

bool CardExport::step(int milliseconds)
{
    if (isOver())
        return false;
    if (!m_begun && !begin())
        return false;
    QElapsedTimer clock;
    clock.start();
    QVector<Utf8Card> &page = m_page;
    // At least one page is read in each call, even with 0 milliseconds.
    do {
        if (!m_store->readUtf8Page(CardsPerPage, &page))
            return fail(m_store->lastErrorMessage());
        for (const Utf8Card &card : std::as_const(page)) {
            if (!m_writer->writeUtf8(card))
                return fail(m_writer->errorString());
        }
        m_written += page.size();
        // A table of exactly 1000 cards gives pages of 500, 500 and 0, so the empty third page
        // ends the export.
        if (page.size() < CardsPerPage) {
            m_store->endReadingCards();
            if (!m_writer->finish())
                return fail(m_writer->errorString());
            if (!m_file.commit())
                return fail(m_file.errorString());
            m_stage = Stage::Written;
            m_message = MessageTexts::text(MessageTexts::ExportDone)
                            .arg(m_table, m_fileName, QString::number(m_written));
            return false;
        }
    } while (clock.elapsed() < milliseconds);
    return true;
}

bool CardExport::fail(const QString &reason)
{
    m_file.cancel();
    m_store->endReadingCards();
    m_stage = Stage::Failed;
    m_message = MessageTexts::text(MessageTexts::ExportFailed).arg(m_table, m_fileName, reason);
    return false;
}

void CardExport::cancel()
{
    // Keeps the outcome of an export that is over: the destructor's call then changes neither the
    // stage nor the written file.
    if (isOver())
        return;
    m_file.cancel();
    m_store->endReadingCards();
    m_stage = Stage::Cancelled;
}
