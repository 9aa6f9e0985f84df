/*
 * Keeps one current record of the chosen table in an edit buffer and carries it between the
 * database and its listeners. refresh() opens the file and builds the record set; from then on
 * move(), addNew() and close() pass through leaveCurrent(), which asks the validate handlers and
 * saves through writeBuffer(). m_position is the current place or -1, m_anchor the place to count
 * from when there is none, and m_rowid the record that an update or delete acts on. Failures go
 * into m_lastError with false as the result; openAtStart(), navigate() and close() also report
 * them through raise().
 */
#include "RecordStore.h"

#include "CardFileDb.h"

RecordStore::RecordStore(QObject *parent) : QObject(parent), m_db(std::make_unique<CardFileDb>())
{
}

RecordStore::~RecordStore() = default;

const QStringList &RecordStore::tableNames()
{
    // buildRecordSet() passes a name's index in this list to selectTable(), so the order matters
    // as much as the spelling.
    static const QStringList names { QStringLiteral("Contacts"), QStringLiteral("Skiptracing"),
                                     QStringLiteral("Sources") };
    return names;
}

const QStringList &RecordStore::fieldNames()
{
    // The text for ErrFieldMissing spells out these same five names, so the two have to change
    // together.
    static const QStringList names { QStringLiteral("Name"), QStringLiteral("Phone"),
                                     QStringLiteral("Fax"), QStringLiteral("Memo"),
                                     QStringLiteral("UpDate") };
    return names;
}

QString RecordStore::errorText(int number)
{
    switch (number) {
    case ErrNoCurrentRecord:
        return tr("There is no current record.");
    case ErrFileMissing:
        return tr("The card file orvel1.mdb could not be found in the program's folder.");
    case ErrFileExists:
        return tr("A file named orvel1.mdb is already there; it was left as it is.");
    case ErrFileMoved:
        return tr("The card file orvel1.mdb was moved, renamed or deleted while the program "
                  "had it open, so the change was not saved. It is still on the screen: put "
                  "the file back, then save again.");
    case ErrDiskFull:
        return tr("The change could not be saved: database or disk is full.");
    case ErrDiskIo:
        return tr("The card file could not be read or written: a disk or file error occurred.");
    case ErrInUse:
        return tr("The card file orvel1.mdb is in use by another program. Close the other "
                  "program and try again.");
    case ErrReadOnly:
        return tr("The card file orvel1.mdb or its folder is read-only, so no change could be "
                  "saved. Ask for permission to write to both.");
    case ErrTableMissing:
        return tr("The card file has no table of the chosen name.");
    case ErrTooBig:
        return tr("The text is too long for the card file to store.");
    case ErrRecordGone:
        return tr("The record is no longer in the card file.");
    case ErrFieldMissing:
        return tr("A table of the card file lacks one of the fields Name, Phone, Fax, Memo "
                  "and UpDate.");
    case ErrNotDatabase:
        return tr("The file orvel1.mdb is not a card file that this program can read, or it "
                  "is damaged.");
    case ErrAccessFile:
        return tr("The file orvel1.mdb is a Microsoft Access database, which this program can "
                  "read only after converting it.");
    case ErrAccessNewer:
        return tr("The file orvel1.mdb is a Microsoft Access 2007 or later database (.accdb "
                  "format), which this program can neither read nor convert.");
    case ErrAccessDamaged:
        return tr("The file orvel1.mdb is a Microsoft Access database, but it is damaged (its "
                  "length is wrong), so this program cannot convert it.");
    case ErrNotOpen:
        return tr("The card file is not open.");
    case ErrOutOfMemory:
        return tr("There is not enough memory to finish the operation.");
    // Takes every number without a case above, so a caller gets readable text for any int.
    default:
        return tr("Unexpected error %1.").arg(number);
    }
}

bool RecordStore::createFile(const QString &path, QString *message)
{
    return CardFileDb::createFile(path, message) == 0;
}

void RecordStore::setCaption(const QString &caption)
{
    m_caption = caption;
    emit captionChanged(m_caption);
}

bool RecordStore::isOpen() const
{
    return m_db->isOpen();
}

bool RecordStore::fail(int number)
{
    m_lastError = number;
    return false;
}

// The message is requested unless an error handler sets response to 0. The value is read as soon
// as emit returns, so such a handler has to be connected directly, not queued.
void RecordStore::raise(int number)
{
    int response = 1;
    emit error(number, &response);
    if (response != 0)
        emit messageRequested(errorText(number));
}

void RecordStore::clearBuffer()
{
    for (QString &text : m_buffer)
        text.clear();
    m_changed = false;
}

// The comparison is with the buffer, not with the stored record: changing 555 to 556 and back to
// 555 leaves m_changed set.
void RecordStore::setField(Field field, const QString &text)
{
    if (m_buffer[field] == text)
        return;
    m_buffer[field] = text;
    m_changed = true;
}

bool RecordStore::openFile()
{
    int error = m_db->open(m_databaseName);
    // Only an Access file is offered to the converter, and only once; the second open() decides
    // the result, so it may still end in an error of its own.
    if (error == ErrAccessFile && m_legacyConverter) {
        // A refusal that leaves 0 here falls back to ErrAccessFile, since 0 would read as a
        // successful open.
        int refused = ErrAccessFile;
        if (m_legacyConverter(m_databaseName, &refused))
            error = m_db->open(m_databaseName);
        else
            error = refused ? refused : int(ErrAccessFile);
    }
    if (error)
        return fail(error);
    return true;
}

// Unsaved text is dropped without asking: leaveCurrent() is not called, and the buffer is cleared
// whether or not the record set can be built.
bool RecordStore::refresh()
{
    m_lastError = ErrNone;
    if (!m_db->isOpen() && !openFile()) {
        dropRecordSet();
        return false;
    }
    return buildRecordSet();
}

void RecordStore::openAtStart()
{
    if (!refresh())
        raise(m_lastError);
}

void RecordStore::dropRecordSet()
{
    m_table = -1;
    m_position = -1;
    m_anchor = -1;
    m_adding = false;
    clearBuffer();
    emit recordsReset();
    emit currentChanged();
}

bool RecordStore::buildRecordSet()
{
    // The record source is matched against the three table names; it never reaches SQL.
    const int table = tableNames().indexOf(m_recordSource);
    const int error = table < 0 ? int(ErrTableMissing) : m_db->selectTable(table);
    if (error) {
        dropRecordSet();
        return fail(error);
    }
    m_table = table;
    m_adding = false;
    m_position = -1;
    m_anchor = -1;
    clearBuffer();
    // The first record is the first read of the table itself: a table that cannot give it
    // (a damaged page) leaves no half-built record set behind.
    if (m_db->count() > 0 && !makeCurrent(0)) {
        // Kept aside because dropRecordSet() emits signals, and a handler that calls back into the
        // store can change m_lastError.
        const int failure = m_lastError;
        dropRecordSet();
        return fail(failure);
    }
    emit recordsReset();
    emit currentChanged();
    emit reposition();
    return true;
}

// Both reads go into locals first, so a failure leaves the current record and the typed text as
// they were. The position is only a place in the order; the rowid is kept beside it because update
// and remove need the record itself.
bool RecordStore::makeCurrent(qint64 position)
{
    qint64 rowid = 0;
    CardFileDb::Fields fields;
    int error = m_db->rowidAt(position, &rowid);
    if (!error)
        error = m_db->read(rowid, &fields);
    if (error)
        return fail(error);
    m_position = position;
    m_anchor = position;
    m_rowid = rowid;
    m_buffer = fields;
    m_changed = false;
    return true;
}

bool RecordStore::writeBuffer()
{
    // Text typed while there is no current record, such as after a delete, is stored as a new
    // record too.
    if (m_adding || m_position < 0) {
        qint64 rowid = 0;
        if (const int error = m_db->insert(m_buffer, &rowid))
            return fail(error);
        // The new record need not sort last, so positionOf() is asked for its place; the last
        // place is only the starting value.
        qint64 position = m_db->count() - 1;
        m_db->positionOf(rowid, &position);
        m_adding = false;
        m_rowid = rowid;
        m_position = position;
        m_anchor = position;
        m_changed = false;
        emit rowInserted(position);
        return true;
    }
    if (const int error = m_db->update(m_rowid, m_buffer))
        return fail(error);
    m_changed = false;
    emit rowChanged(m_position);
    return true;
}

// Returns false only when a save was due and failed, and the caller must then stay where it is.
// The validate handlers see save preset to m_changed and may turn it either way, so an unchanged
// record can be written and a changed one given up. Text given up on a stored record stays in the
// buffer until the caller replaces or clears it.
bool RecordStore::leaveCurrent(Action action)
{
    if (!m_adding && m_position < 0)
        return true;
    bool save = m_changed;
    emit validate(action, &save);
    if (save)
        return writeBuffer();
    if (m_adding) {
        // The new record was never stored: it goes, and moves count from where Add was made.
        m_adding = false;
        m_position = -1;
    }
    return true;
}

bool RecordStore::move(Action action, qint64 position)
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (!leaveCurrent(action))
        return false;

    // Counted only after leaveCurrent(), which may have stored a new record: with three records
    // and a fourth typed in, Last goes to position 3, not 2.
    const qint64 count = recordCount();
    const bool onRecord = m_position >= 0;
    // Without a current record the anchor stands in. If position 2 of five was deleted, Next goes
    // to 2, where the following record now is, and Previous to 1; from a record at 2, Next goes to
    // 3.
    const qint64 from = onRecord ? m_position : m_anchor;
    qint64 target = -1;
    switch (action) {
    case ActionMoveFirst:
        target = 0;
        break;
    case ActionMoveLast:
        target = count - 1;
        break;
    case ActionMoveNext:
        // After a delete the next record has moved into the deleted one's place.
        target = from < 0 ? 0 : (onRecord ? from + 1 : from);
        break;
    case ActionMovePrevious:
        target = from < 0 ? count - 1 : from - 1;
        break;
    default:
        target = position;
        break;
    }
    target = qBound<qint64>(0, target, count - 1);
    if (count == 0) {
        m_position = -1;
        clearBuffer();
    } else if (!makeCurrent(target)) {
        return false;
    }
    emit currentChanged();
    emit reposition();
    return true;
}

bool RecordStore::navigate(Action action, qint64 position)
{
    if (move(action, position))
        return true;
    raise(m_lastError);
    return false;
}

bool RecordStore::addNew()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (!leaveCurrent(ActionAddNew))
        return false;
    // m_anchor is left alone. If Add was made on position 4 and the blank record is given up, Next
    // returns to 4 and Previous goes to 3.
    m_adding = true;
    m_position = -1;
    clearBuffer();
    emit currentChanged();
    emit reposition();
    return true;
}

bool RecordStore::updateRecord()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    // A blank record being added may be stored as it is; without Add, there must at least be typed
    // text.
    if (!m_adding && m_position < 0 && !m_changed)
        return fail(ErrNoCurrentRecord);
    // Taken before writeBuffer(), which clears m_adding and sets m_position when it inserts.
    const bool stored = m_adding || m_position < 0;
    if (!writeBuffer())
        return false;
    if (stored)
        emit reposition();
    return true;
}

bool RecordStore::deleteRecord()
{
    m_lastError = ErrNone;
    if (!hasRecordSet())
        return fail(ErrNotOpen);
    if (!m_adding && m_position < 0)
        return fail(ErrNoCurrentRecord);
    // The record goes, and with it whatever was typed into it: nothing is saved first.
    bool save = m_changed;
    // The handlers are told of the delete, but their answer in save is not used.
    emit validate(ActionDelete, &save);
    if (m_adding) {
        m_adding = false;
    } else {
        // If the removal fails, the record stays current with its typed text.
        if (const int error = m_db->remove(m_rowid))
            return fail(error);
        // Sent while m_position still holds the deleted place; it becomes the anchor for the next
        // move.
        emit rowRemoved(m_position);
        m_anchor = m_position;
    }
    m_position = -1;
    clearBuffer();
    emit currentChanged();
    return true;
}

bool RecordStore::eof() const
{
    // A record being added has no position yet but does not count as the end.
    return !hasRecordSet() || (!m_adding && m_position < 0);
}

qint64 RecordStore::absolutePosition() const
{
    return hasRecordSet() && !m_adding ? m_position : -1;
}

qint64 RecordStore::recordCount() const
{
    return hasRecordSet() ? m_db->count() : 0;
}

void RecordStore::close()
{
    // A failed save is reported, but it does not stop the close: the typed text is cleared below.
    if (hasRecordSet() && !leaveCurrent(ActionClose))
        raise(m_lastError);
    m_db->close();
    m_table = -1;
    m_position = -1;
    m_adding = false;
    clearBuffer();
}

// No record set counts as an empty success, so a view can ask at any time. After an error rows is
// empty as well, never partly filled.
bool RecordStore::gridRows(qint64 first, int count, QVector<GridRow> *rows)
{
    rows->clear();
    if (!hasRecordSet())
        return true;
    if (const int error = m_db->rows(first, count, rows)) {
        rows->clear();
        return fail(error);
    }
    return true;
}
