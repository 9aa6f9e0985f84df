/*
 * Takes a file of cards through preview and import as a state machine that step() drives, with one
 * handler for each working stage. matchStep() fills m_here from the table, readStep() holds the
 * file's cards against it and records the answers in m_hereAt, and importStep() reads the file
 * again and looks those answers up by position. The run pauses at Ready until start() is called,
 * and setMapping() can send it back to Reading. Failures pass through readerFailed() or
 * storeFailed(), which word the message by the stage they find, so the stage has to be set before
 * they are called.
 */
#include "CardImport.h"

#include "CsvReader.h"
#include "MessageTexts.h"
#include "RecordStore.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

namespace {

// Cards read from the table, and from the file, in one call.
constexpr int TableCardsPerRead = 1000;
constexpr int FileCardsPerRead = 200;
} // namespace

CardImport::CardImport(RecordStore *store, const QString &path)
    : m_store(store)
    , m_fileName(QFileInfo(path).fileName())
    , m_table(store->recordSource())
    , m_reader(CardReader::open(path))
{
    // This reading stays open until matchStep() has seen the last page. A failure shows in stage()
    // and message(), as the constructor returns nothing.
    if (!m_store->beginReadingCards())
        storeFailed();
}

CardImport::~CardImport()
{
    cancel();
}

bool CardImport::isOver() const
{
    // Ready counts as over for step(), which then stops, though start() can still take it on to
    // Importing.
    return m_stage == Stage::Ready || m_stage == Stage::Imported || m_stage == Stage::Failed
        || m_stage == Stage::Cancelled;
}

CardReader::Format CardImport::format() const
{
    return m_reader->format();
}

const CsvReader *CardImport::csv() const
{
    return m_reader->format() == CardReader::Format::Csv
        ? static_cast<const CsvReader *>(m_reader.get())
        : nullptr;
}

qint64 CardImport::emptyRows() const
{
    return m_reader->emptyRows();
}

bool CardImport::step(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    do {
        bool more = false;
        switch (m_stage) {
        case Stage::Matching:
            more = matchStep();
            break;
        case Stage::Reading:
            more = readStep();
            break;
        case Stage::Importing:
            more = importStep();
            break;
        default:
            return false;
        }
        // matchStep() returns true even after its last page, so the same call can go straight on
        // into Reading.
        if (!more)
            return !isOver();
    } while (clock.elapsed() < milliseconds);
    return !isOver();
}

int CardImport::permille() const
{
    const auto share = [](qint64 part, qint64 whole) {
        return whole > 0 ? int(std::clamp<qint64>(part * 1000 / whole, 0, 1000)) : -1;
    };
    switch (m_stage) {
    case Stage::Matching:
        return share(m_matched, m_store->recordCount());
    case Stage::Reading: {
        // The file is read twice: its bytes checked, then its cards.
        const int pass = share(m_reader->position(), m_reader->size());
        if (pass < 0)
            return -1;
        // Each pass fills half the scale: halfway through the check gives 250, halfway through the
        // cards 500 + 500 / 2 = 750.
        return m_reader->isChecked() ? 500 + pass / 2 : pass / 2;
    }
    case Stage::Importing:
        return share(m_reader->position(), m_reader->size());
    default:
        return 1000;
    }
}

bool CardImport::matchStep()
{
    QVector<CardRecord> page;
    if (!m_store->readCards(TableCardsPerRead, &page))
        return storeFailed();
    for (const CardRecord &card : std::as_const(page))
        m_here.add(card.fields);
    m_matched += page.size();
    // A full page may not be the last: 2000 cards take two full reads and an empty one.
    if (page.size() == TableCardsPerRead)
        return true;
    m_here.finish();
    m_store->endReadingCards();
    m_stage = Stage::Reading;
    return true;
}

bool CardImport::isHere(const ImportedCard &card) const
{
    // Only the table's cards are in m_here, so a card that occurs twice in the file does not count
    // as here for that reason.
    return !card.skipped && m_here.contains(card.fields);
}

bool CardImport::readStep()
{
    m_read.clear();
    const bool more = m_reader->read(FileCardsPerRead, &m_read);
    for (const ImportedCard &card : std::as_const(m_read)) {
        const bool here = isHere(card);
        // One entry for each card, skipped ones too, so that the index matches importStep()'s
        // count of cards read.
        m_hereAt.push_back(here);
        if (card.skipped) {
            ++m_leftOut;
        } else {
            ++m_found;
            if (card.cut)
                ++m_cut;
            if (here)
                ++m_alreadyHere;
        }
        if (m_first.size() < PreviewCards) {
            m_first.append({ card, here });
            for (QString &field : m_first.last().card.fields) {
                // Only the preview's copy is shortened, after isHere() has compared the full
                // fields; the import takes its text from the file again.
                if (field.size() > PreviewChars)
                    field = CardMaking::visibleLeft(field, PreviewChars);
            }
        }
    }
    if (more)
        return true;
    if (m_reader->error() != CardReader::Error::None)
        return readerFailed();
    m_stage = Stage::Ready;
    return false;
}

void CardImport::restartReading()
{
    m_first.clear();
    m_hereAt.clear();
    m_found = m_leftOut = m_cut = m_alreadyHere = 0;
    // Not read from yet (the table still being matched): the choice holds from the first card.
    if (m_stage == Stage::Matching)
        return;
    // Set before restart(), since setting it afterwards would overwrite the Failed that
    // readerFailed() leaves.
    m_stage = Stage::Reading;
    if (!m_reader->restart())
        readerFailed();
}

CsvReader *CardImport::choosable()
{
    // Before the import, and only for CSV.
    const bool before
        = m_stage == Stage::Matching || m_stage == Stage::Reading || m_stage == Stage::Ready;
    return before && m_reader->format() == CardReader::Format::Csv
        ? static_cast<CsvReader *>(m_reader.get())
        : nullptr;
}

void CardImport::setMapping(const CsvMapping &mapping)
{
    CsvReader *reader = choosable();
    if (!reader)
        return;
    reader->setMapping(mapping);
    restartReading();
}

bool CardImport::start(const QString &date)
{
    if (m_stage != Stage::Ready)
        return false;
    m_date = date;
    m_added = 0;
    m_imported = 0;
    m_unsure = false;
    // The same file read again from its first card: one changed since the preview is refused.
    if (!m_reader->restart()) {
        // Importing makes readerFailed() say that nothing was added, instead of giving the bare
        // reason.
        m_stage = Stage::Importing;
        return readerFailed();
    }
    if (!m_store->beginAddingCards()) {
        // Also keeps storeFailed() from ending a table reading that matchStep() has already ended.
        m_stage = Stage::Importing;
        return storeFailed();
    }
    m_stage = Stage::Importing;
    return true;
}

bool CardImport::importStep()
{
    m_read.clear();
    // One read fills at most one batch, so m_batch stays within CardsPerBatch.
    const bool more = m_reader->read(CardsPerBatch, &m_read);
    m_batch.clear();
    for (const ImportedCard &card : std::as_const(m_read)) {
        // The same file (a changed one is refused), so the same cards as the preview's.
        const std::size_t at = m_imported++;
        const bool here = at < m_hereAt.size() ? bool(m_hereAt[at]) : isHere(card);
        if (card.skipped || (m_skipHere && here))
            continue;
        CardFields fields = card.fields;
        fields[CardSchema::UpDate] = m_date;
        m_batch.append(std::move(fields));
    }
    if (!m_batch.isEmpty()) {
        if (!m_store->addCards(m_batch))
            return storeFailed();
        m_added += m_batch.size();
    }
    if (more)
        return true;
    // When the file fails partway, the batches of earlier calls and the one just added are given
    // up together.
    if (m_reader->error() != CardReader::Error::None) {
        m_store->cancelAddedCards();
        return readerFailed();
    }
    if (!m_store->commitAddedCards()) {
        // Asked before storeFailed(), which picks its message by it.
        m_unsure = m_store->addedCardsUnsure();
        return storeFailed();
    }
    m_stage = Stage::Imported;
    m_message = MessageTexts::text(MessageTexts::ImportDone)
                    .arg(m_table, m_fileName, QString::number(m_added));
    return false;
}

bool CardImport::readerFailed()
{
    const QString reason = m_reader->errorText(m_fileName);
    m_message = m_stage == Stage::Importing
        ? MessageTexts::text(MessageTexts::ImportNothingAdded).arg(m_table, reason)
        : reason;
    // Changed last, as the message above depends on the stage in which the failure came.
    m_stage = Stage::Failed;
    return false;
}

bool CardImport::storeFailed()
{
    const QString reason = m_store->lastErrorMessage();
    if (m_stage == Stage::Importing) {
        m_message = MessageTexts::text(
            m_unsure ? MessageTexts::ImportUnsure : MessageTexts::ImportNothingAdded)
                        .arg(m_table, reason);
    } else {
        m_store->endReadingCards();
        m_message = reason;
    }
    m_stage = Stage::Failed;
    return false;
}

void CardImport::cancel()
{
    switch (m_stage) {
    case Stage::Matching:
        m_store->endReadingCards();
        break;
    case Stage::Importing:
        m_store->cancelAddedCards();
        m_message = MessageTexts::text(MessageTexts::ImportCancelled).arg(m_table);
        break;
    // No store operation is open in these stages: matchStep() has ended the reading and start()
    // has not begun the adding.
    case Stage::Reading:
    case Stage::Ready:
        break;
    default:
        return;
    }
    m_stage = Stage::Cancelled;
}
