#pragma once

#include "CardBackend.h"
#include "CardSearch.h"
#include "NameJump.h"
#include "StoreError.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <functional>
#include <memory>
#include <utility>

// The card file's data control: one database file, one of its three tables open as the record
// set, a current record and its edit buffer (what the bound boxes show), and the events the
// window follows. Events are signals with direct connections, so they run nested inside the
// operation that raises them.
//
// Operations called from the program's own handlers report failure by returning false, with
// the number in lastError(). The data control's own work (opening after the main window has
// loaded, a move by the navigation bar or the grid, the save on such a move) raises error().
class RecordStore : public QObject, public StoreError
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordStore)
public:
    using Field = CardSchema::Field;
    static constexpr Field Name = CardSchema::Name;
    static constexpr Field Phone = CardSchema::Phone;
    static constexpr Field Fax = CardSchema::Fax;
    static constexpr Field Memo = CardSchema::Memo;
    static constexpr Field UpDate = CardSchema::UpDate;
    static constexpr int FieldCount = CardSchema::FieldCount;

    // Why the current record is being left, as passed to leavingRecord().
    enum Action : int {
        ActionMoveFirst = 1,
        ActionMovePrevious = 2,
        ActionMoveNext = 3,
        ActionMoveLast = 4,
        ActionAddNew = 5,
        ActionDelete = 7,
        ActionBookmark = 9,
        ActionClose = 10,
    };

    using GridRow = ::GridRow;

    // On the card file (an SQLite database), or on the storage given. The first is defined
    // where card files are opened (CardFileOpening), which knows the storages; the store
    // itself knows only CardBackend.
    explicit RecordStore(QObject *parent = nullptr);
    explicit RecordStore(std::unique_ptr<CardBackend> backend, QObject *parent = nullptr);
    ~RecordStore() override;

    static const QStringList &tableNames();
    static const QStringList &fieldNames();

    // Called when the file to open is an old Access card file: true once it has been
    // converted in place, so that opening goes on; false with the error to raise otherwise.
    using LegacyConverter = std::function<bool(const QString &databasePath, int *error)>;
    void setLegacyConverter(LegacyConverter converter) { m_legacyConverter = std::move(converter); }

    // Opens `location` on the storage given instead of the database file: the card file on a
    // server, whose server file (orvel1.server) is the location. Before the store is opened;
    // false (and nothing changed) once it is.
    bool useBackend(std::unique_ptr<CardBackend> backend, const QString &location);
    bool usesServer() const { return !m_serverFile.isEmpty(); }

    // Asked before the file (or the server file) is opened: ErrNone when it may be, else the
    // error to raise and, in *reason, what is wrong and how to put it right (the card folder
    // is not the user's own).
    using OpeningCheck = std::function<int(QString *reason)>;
    void setOpeningCheck(OpeningCheck check) { m_openingCheck = std::move(check); }

    QString databaseName() const { return m_databaseName; }
    void setDatabaseName(const QString &name) { m_databaseName = name; }
    QString recordSource() const { return m_recordSource; }
    void setRecordSource(const QString &source) { m_recordSource = source; }

    bool isOpen() const;
    bool hasRecordSet() const { return m_table >= 0; }
    int lastError() const { return m_lastError; }
    // The reason behind the last error in the storage's own words (a server's message), for
    // the errors whose text alone does not tell it; empty otherwise.
    QString lastErrorReason() const { return m_lastReason; }
    // The message for the last error, followed by that reason when there is one.
    QString lastErrorMessage() const;

    // Reads the record set afresh, opening the file first if need be. Drops a pending new
    // record and unsaved edits; raises no leavingRecord(); the first record becomes current.
    bool refresh();
    // Writes the edit buffer into the current record, or stores the new one; no leavingRecord().
    // With no current record, typed text is stored as a new record rather than lost.
    bool updateRecord();
    bool addNew();
    // Stores what is in the boxes as a new card, in place of the current one (which another
    // user deleted); Reposition follows, as for a new card stored by updateRecord().
    bool storeAsNew();
    // Reads the current card afresh (as another user left it), dropping what was typed.
    bool rereadCurrent();
    bool deleteRecord();
    bool moveFirst() { return move(ActionMoveFirst); }
    bool movePrevious() { return move(ActionMovePrevious); }
    bool moveNext() { return move(ActionMoveNext); }
    bool moveLast() { return move(ActionMoveLast); }
    bool moveTo(qint64 position) { return move(ActionBookmark, position); }

    bool eof() const;
    // 0-based index of the current record; -1 with no current record or a new one pending.
    qint64 absolutePosition() const;
    qint64 recordCount() const;
    bool isAdding() const { return m_adding; }

    // The data control's own work: failures are raised through error().
    void openAtStart();
    bool navigate(Action action, qint64 position = -1);
    // Leaves the current record (saving changed boxes) and closes the file, which may take a
    // while (closing() tells how far it is); what kept the file from being left clean of
    // deleted text is raised once it is closed.
    void close();
    // Leaves the current record before close(), saving changed boxes. A save that fails is
    // returned (lastError()), not raised, and keeps the record and what was typed.
    bool leaveBeforeClose();
    // Drops what was typed and not saved, so that close() stores nothing.
    void dropEdits();
    // Stores what was typed on the card as leaving it would (Validate first), and the card
    // stays current; Reposition follows, so the pointer is the normal one again. Nothing
    // typed: nothing to do.
    bool storeTyped();

    // The edit buffer that the bound boxes show and change.
    QString field(Field field) const { return m_buffer[field]; }
    void setField(Field field, const QString &text);
    bool isChanged() const { return m_changed; }

    // Name and Phone of the records from `first` on, for the grid: only what is asked for is
    // read from the file. False, with the number in lastError() and no rows, when the file
    // cannot give them (a damaged page, a disk error); raising that is the reader's call.
    bool gridRows(qint64 first, int count, QVector<GridRow> *rows);
    // Many cards at once, for an export or an import, a slice at a time as a window drives it.
    //
    // Reading: the open table's cards whole, in the table's order. beginReadingCards() stores
    // what was typed first (storeTyped()) and starts at the first card; each readCards() appends up
    // to `count` more, fewer (none) at the end. Storage that others write at the same time shows
    // the table as it stood when the reading began, until endReadingCards().
    bool beginReadingCards();
    bool readCards(int count, QVector<CardRecord> *cards);
    // The same as the bytes the storage holds (UTF-8, as far as the tools that wrote them kept
    // to it), replacing what *page held: for an export, a page at a time.
    bool readUtf8Page(int count, QVector<Utf8Card> *page);
    void endReadingCards();

    // Adding: beginAddingCards() first stores what was typed (storeTyped()); addCards() as often as
    // need be; then commitAddedCards() stores them all and makes the first of them current (the
    // grid afresh, Reposition), or cancelAddedCards() leaves the table as it was, with the same
    // card current. A failure of any step leaves the table as it was (the adding is over then), but
    // for a commit whose outcome could not be learnt (addedCardsUnsure()). Meanwhile nothing else
    // may write or read the table afresh: those operations fail with ErrInUse.
    bool beginAddingCards();
    bool addCards(const QVector<CardFields> &cards);
    bool commitAddedCards();
    void cancelAddedCards();
    bool isAddingCards() const { return m_addingCards; }
    bool addedCardsUnsure() const { return m_addedUnsure; }
    // Cards added since beginAddingCards().
    qint64 cardsAdded() const { return m_cardsAdded; }

    // Raises error() for a failure of the data control's own work that happened outside the
    // operations above: a page of the grid that could not be read.
    void raiseError(int number) { raise(number); }

    // Finding cards. The store keeps the last search typed and runs it a slice at a time for
    // whoever shows or follows its results, so that a window can go back to its event loop
    // between slices. A write, a table switch, Cancel or Refresh can move positions and change
    // texts: the search then starts again from the first card and searchRestarted() says so.
    void startSearch(const QString &typed);
    QString searchText() const { return m_searchText; }
    // Whether there is a last search with words in it.
    bool hasSearch() const { return !CardQuery(m_searchText).isEmpty(); }
    // Looks at up to `cards` more cards; false, with the number in lastError() and the search
    // where it was, when a card cannot be read.
    bool stepSearch(int cards);
    bool isSearchDone() const { return !hasRecordSet() || m_search.isDone(); }
    // How many cards, from the first in the table's order, have been looked at.
    qint64 searchExamined() const { return hasRecordSet() ? m_search.examined() : 0; }
    // The matching cards found so far, in the table's order.
    const QVector<CardSearch::Match> &searchMatches() const { return m_search.matches(); }
    // A match's card as it stands in the file, for showing it: false, with the number in
    // lastError(), when it cannot be read or is no longer the card that matched.
    bool readMatch(const CardSearch::Match &match, CardRecord *card);
    // Where F3 (forward) or Shift+F3 goes from the card at `from` (-1: none current): the
    // position of the next or previous match, wrapping, or -1 when nothing matches. False when
    // the search has not looked far enough yet to tell.
    bool nextMatch(bool forward, qint64 from, qint64 *position) const;
    // A piece of the notes, at most `length` characters, around the first word of the search
    // that they hold (case and accents aside), on one line, "..." where it was cut; the
    // beginning of the notes when they hold none.
    static QString notesExcerpt(const QString &typed, const QString &notes, int length);

    // The open table's cards made ready for finding, for a file that lacks it (made by another
    // program, converted): whether it is needed, and the work `cards` at a time, done when
    // *done == *total. Nothing may write meanwhile. Cancelling leaves the file as it was; the
    // search works either way, only slower without. The search begins again after both.
    bool findIndexNeedsBuild();
    bool buildFindIndexStep(int cards, qint64 *done, qint64 *total);
    void cancelFindIndexBuild();

    // The first card from `start` on, wrapping at the end, whose name begins with the prefix
    // (case and accents aside): its position, or -1 when none does. False, with the number in
    // lastError(), when the cards cannot be read.
    bool findName(const QString &prefix, qint64 start, qint64 *position);

signals:
    // The data control's events. Error: its own work failed; the data control shows the
    // error's text when the handlers leave *response at 1.
    void error(RecordStore::Error dataErr, int *response);
    // Validate: the current record is about to be left, for `action`; *save says whether the
    // edit buffer is stored first (it starts as whether anything was typed).
    void leavingRecord(RecordStore::Action action, bool *save);
    // Reposition: a move, an AddNew or a new record stored has made another record current.
    void reposition();
    // Two signals because they are not raised together: currentChanged() also comes when no
    // record is current any more (a delete, which raises no Reposition, or a record set that
    // could not be read), and the boxes and the grid must follow every such change, while
    // the position handler answers Reposition only. When both come, currentChanged() is first.
    void currentChanged();
    // The record set was rebuilt, or a row came or went; for the grid.
    void recordsReset();
    void rowInserted(qint64 position);
    void rowRemoved(qint64 position);
    void rowChanged(qint64 position);
    // The last search begins again at the first card: what it had found is gone.
    void searchRestarted();
    // close() has got `done` of `total` (0: unknown) of the work it takes now and then: the
    // card file written afresh without the deleted text. Nothing may use the store meanwhile.
    void closing(qint64 done, qint64 total);

private:
    bool fail(int number);
    void raise(int number);
    bool openFile();
    bool buildRecordSet();
    void dropRecordSet();
    bool move(Action action, qint64 position = -1);
    bool leaveCurrent(Action action);
    bool writeBuffer();
    bool makeCurrent(qint64 position);
    void clearBuffer();
    void restartSearch();
    // Whether a reading of many cards may go on: the store open, the reading begun if need be.
    bool readingReady();
    // After cards were added many at once, or not: the current card shown, Reposition.
    void shownAgain();

    std::unique_ptr<CardBackend> m_backend;
    QString m_databaseName;
    QString m_recordSource = QStringLiteral("Contacts");
    int m_table = -1; // index into tableNames() of the open record set
    qint64 m_position = -1; // of the current record
    CardRecord m_current; // as read or last stored: what the user was shown
    qint64 m_anchor = -1; // where the last current record stood, for moves from none
    bool m_adding = false;
    bool m_insertFailed = false; // the last save of the new card in the boxes failed
    bool m_changed = false;
    int m_lastError = ErrNone;
    CardFields m_buffer;
    LegacyConverter m_legacyConverter;
    QString m_searchText;
    CardSearch m_search { m_backend.get() };
    NameJump m_nameJump { m_backend.get() };
    QString m_serverFile;
    QString m_lastReason;
    OpeningCheck m_openingCheck;
    // Many cards at once: a reading under way and the key of the last card it gave; an adding
    // under way, how many it added, and whether its failed commit may have stored them.
    bool m_reading = false;
    CardKey m_readAfter = 0;
    bool m_addingCards = false;
    qint64 m_cardsAdded = 0;
    bool m_addedUnsure = false;
    // The storage is to count the table afresh at the next move, for cards that such a commit
    // may have stored: until it can (a disk that fails may keep it from counting at once).
    bool m_recountOwed = false;
};
