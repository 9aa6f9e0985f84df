/*
 * Hands the text typed in the box to a CardFinder and lists the matches as its slices report them.
 * The search and its matches belong to the RecordStore; Results keeps its own copy of the matches,
 * which grows on progressed() and is emptied on restarted(). formLoad() first shows what the store
 * has already found, then has the find index built if it is needed, and only after that lets the
 * search run to its end. formUnload() undoes this by cancelling a build and ending that run. A
 * chosen row moves the card file through RecordStore::navigate().
 */
#include "FindWindow.h"

#include "CardFinder.h"
#include "FindIndexProgress.h"
#include "FormFont.h"
#include "MainWindow.h"
#include "RecordStore.h"
#include "ThreeDFrame.h"
#include "Twips.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTreeView>

namespace {
// How much of the notes a result shows around the match.
constexpr int ExcerptLength = 80;
} // namespace

// The matches of the store's search as the list shows them, appended as the search finds them.
// Only the rows on screen are read from the file, and the last few hundred are kept.
class FindWindow::Results : public QAbstractTableModel
{
public:
    enum Column { NameColumn, PhoneColumn, NotesColumn, ColumnCount };

    explicit Results(RecordStore *store, QObject *parent)
        : QAbstractTableModel(parent)
        , m_store(store)
    { }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // The tree view also asks for the children of a row; answering 0 keeps the list flat.
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : ColumnCount;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid))
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        switch (section) {
        case NameColumn:
            return FindWindow::tr("Name");
        case PhoneColumn:
            return FindWindow::tr("Phone");
        case NotesColumn:
            return FindWindow::tr("Notes");
        default:
            return QVariant();
        }
    }
    // The tool tip gives the same text as the cell, so that one cut off by its column can still be
    // read. The three cells of a row share one read of the card through cardAt().
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
            || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return QVariant();
        const CardFields *card = cardAt(index.row());
        if (!card)
            return QVariant();
        switch (index.column()) {
        case NameColumn:
            return (*card)[RecordStore::Name];
        case PhoneColumn:
            return (*card)[RecordStore::Phone];
        case NotesColumn:
            return RecordStore::notesExcerpt(
                m_store->searchText(), (*card)[RecordStore::Memo], ExcerptLength);
        default:
            return QVariant();
        }
    }

    // The search began again: no rows.
    void clear()
    {
        // The cached cards go together with the rows, so the next results are read from the store
        // afresh. The reset also takes the current row from the view, which is why onRestarted()
        // notes that row before it calls this.
        beginResetModel();
        m_rows.clear();
        m_cards.clear();
        endResetModel();
    }
    // Shows the matches found since the last call.
    void follow()
    {
        // Relies on the store only adding to the end of its matches between two calls of clear().
        // With 40 rows shown and 55 matches found, rows 40 to 54 are inserted; beginInsertRows()
        // wants the last row itself, hence the -1.
        const QVector<CardSearch::Match> &found = m_store->searchMatches();
        const int shown = int(m_rows.size());
        if (found.size() <= shown)
            return;
        beginInsertRows(QModelIndex(), shown, int(found.size()) - 1);
        m_rows.append(found.mid(shown));
        endInsertRows();
    }
    // Kept until the rows go, also when the search they came from has already begun again.
    CardSearch::Match match(int row) const { return m_rows.at(row); }

private:
    // The cache owns the card returned. The pointer holds only until the next insert or clear(),
    // so data() copies what it needs from it at once.
    const CardFields *cardAt(int row) const
    {
        const CardSearch::Match found = match(row);
        if (const CardFields *cached = m_cards.object(found.key))
            return cached;
        // A card that cannot be read shows as an empty row; the search that found it reports
        // a damaged file itself.
        CardRecord card;
        if (!m_store->readMatch(found, &card))
            return nullptr;
        auto *fields = new CardFields(card.fields);
        // The cache takes ownership and may delete the cards used longest ago to make room. This
        // one has a cost of 1 against a limit of 256, so it stays and can be returned.
        m_cards.insert(found.key, fields);
        return fields;
    }

    RecordStore *m_store;
    QVector<CardSearch::Match> m_rows;
    // Mutable because data() is const and yet fills it. Cards are stored by key, not by row.
    mutable QCache<CardKey, CardFields> m_cards { 256 };
};

FindWindow::FindWindow(RecordStore *store, CardFinder *finder, QWidget *parent)
    : QWidget(parent,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
            | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_store(store)
    , m_finder(finder)
    , m_results(new Results(store, this))
{
    setWindowTitle(tr("Find a Card"));
    setFont(formFont(8.25));

    const QString lookFor = tr("Look for");
    const QString matching = tr("Matching cards");
    // The frames are siblings of the box and the list, not their parents. Made first, they lie
    // beneath them, so the controls keep window coordinates and can be clicked.
    auto *boxFrame = new ThreeDFrame(lookFor, this);
    boxFrame->setObjectName(QStringLiteral("SSFrame1"));
    boxFrame->setGeometry(Twips::rect(120, 120, 7575, 615));
    auto *listFrame = new ThreeDFrame(matching, this);
    listFrame->setObjectName(QStringLiteral("SSFrame2"));
    listFrame->setGeometry(Twips::rect(120, 840, 7575, 3255));

    m_box = new QLineEdit(this);
    m_box->setObjectName(QStringLiteral("txtFind"));
    m_box->setGeometry(Twips::rect(240, 360, 7335, 315));
    m_box->setFont(formFont(9.75));
    m_box->setAccessibleName(lookFor);
    // The filter sees the keys before the box does, so that Enter and Down can work on the list
    // while the user is typing.
    m_box->installEventFilter(this);

    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("lstCards"));
    m_list->setGeometry(Twips::rect(240, 1080, 7335, 2895));
    m_list->setModel(m_results);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    // One height serves for each row, so the view need not ask for the data of rows off screen,
    // and so read their cards, just to measure them.
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->header()->setStretchLastSection(true);
    m_list->header()->setSectionsMovable(false);
    m_list->header()->resizeSection(Results::NameColumn, Twips::toPixels(2400));
    m_list->header()->resizeSection(Results::PhoneColumn, Twips::toPixels(1500));
    m_list->setAccessibleName(matching);
    m_list->installEventFilter(this);
    // A single click only marks a row; it takes a double click, or Enter in eventFilter(), to move
    // the card file.
    connect(m_list, &QAbstractItemView::doubleClicked, this, &FindWindow::goTo);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lblCount"));
    m_count->setGeometry(Twips::rect(120, 4200, 7575, 255));

    setTabOrder(m_box, m_list);
    m_box->setFocus();

    connect(m_box, &QLineEdit::textChanged, this, &FindWindow::onTyped);
    connect(finder, &CardFinder::restarted, this, &FindWindow::onRestarted);
    connect(finder, &CardFinder::progressed, this, &FindWindow::onProgressed);

    const QScreen *screen = QGuiApplication::primaryScreen();
    // The position counts from the primary screen's corner, which need not be at 0, 0; without a
    // screen it counts from there.
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    const QRect inner = Twips::rect(1200, 1200, 7815, 4575);
    setFixedSize(inner.size());
    setGeometry(inner.translated(origin));
}

FindWindow::~FindWindow() = default;

// The window works on the store and the finder of the main window, so without that form there is
// nothing to search and the result is null.
QWidget *FindWindow::make()
{
    auto *card = Forms::instance().formAs<MainWindow>(FormName::frmKE_VORNS);
    return card ? new FindWindow(card->store(), card->finder()) : nullptr;
}

void FindWindow::formLoad()
{
    // The last search comes back, marked, so that typing replaces it.
    const QSignalBlocker quiet(m_box);
    // Signals are blocked here because setText() would otherwise reach onTyped() and begin the
    // search anew, losing the matches the store already holds.
    m_box->setText(m_store->searchText());
    m_box->selectAll();
    // follow() adds only matches beyond the rows it already has, so the list must be empty before
    // the store's matches are taken over from the first one.
    m_results->clear();
    onProgressed();
    // A card file made by another program is made ready for finding first; the search waits
    // for that.
    if (m_store->findIndexNeedsBuild())
        prepare();
    else
        m_finder->setRunToEnd(true);
}

// The search goes on whether the build was completed, cancelled or failed, so the handler does not
// look at the signal's argument.
void FindWindow::prepare()
{
    m_progress = new FindIndexProgress(m_store, this);
    // Connected before run(), which may return only after the signal has come. The signal is sent
    // from inside the progress window's own methods, which still have work to do after it, so the
    // window is deleted later and not on the spot.
    connect(m_progress, &FindIndexProgress::finished, this, [this] {
        m_progress->deleteLater();
        if (m_finder)
            m_finder->setRunToEnd(true);
    });
    m_progress->run();
}

void FindWindow::formUnload()
{
    // Before the card file closes: the file is left as it was.
    if (m_progress)
        m_progress->cancel();
    // This must follow the cancel above: cancelling sends finished(), and its handler turns the
    // run to the end on again.
    if (m_finder)
        m_finder->setRunToEnd(false);
}

FindIndexProgress *FindWindow::progressWindow() const
{
    return m_progress;
}

int FindWindow::shownCount() const
{
    return m_results->rowCount();
}

void FindWindow::onTyped(const QString &text)
{
    // The search in flight is dropped at once: the next slice runs the new one.
    m_finder->search(text);
}

void FindWindow::onRestarted()
{
    // The card marked in the list is marked again once the new results reach it.
    const QModelIndex current = m_list->currentIndex();
    // Read before clear(), which leaves the list without a current row. When typing goes on before
    // the marked card has turned up again, no row is current; the key noted at the earlier restart
    // then stays and is still looked for.
    if (current.isValid()) {
        m_keyToMark = m_results->match(current.row()).key;
        m_markAgain = true;
    }
    m_results->clear();
    showCount();
}

void FindWindow::onProgressed()
{
    // Only the rows added by this call are searched for the key: if follow() takes the list from
    // 40 rows to 55, rows 40 to 54 are looked at. The key is compared because the same card can
    // stand in another row of the new results.
    const int before = m_results->rowCount();
    m_results->follow();
    if (m_markAgain) {
        for (int row = before; row < m_results->rowCount(); ++row) {
            if (m_results->match(row).key == m_keyToMark) {
                m_markAgain = false;
                m_list->setCurrentIndex(m_results->index(row, 0));
                break;
            }
        }
        // A finished search without the card ends the wait.
        if (m_store->isSearchDone())
            m_markAgain = false;
    }
    showCount();
}

void FindWindow::showCount()
{
    // The order of the tests matters. A search stopped by an unreadable card is not done either,
    // so the failure must be asked for before the last case, or the text would go on saying that
    // the search is still looking.
    const qsizetype found = m_store->searchMatches().size();
    QString text;
    if (!m_store->hasSearch())
        text = tr("Type a name, a number or words from the notes.");
    else if (m_store->isSearchDone())
        text = found == 0 ? tr("No card matches.")
            : found == 1  ? tr("1 card matches.")
                          : tr("%1 cards match.").arg(found);
    else if (m_finder && m_finder->hasFailed())
        text = found == 1
            ? tr("1 card matches; the search stopped at a card it could not read.")
            : tr("%1 cards match; the search stopped at a card it could not read.").arg(found);
    else
        text = found == 0 ? tr("Looking through the cards...")
            : found == 1  ? tr("1 card matches so far; still looking...")
                          : tr("%1 cards match so far; still looking...").arg(found);
    m_count->setText(text);
}

void FindWindow::goTo(const QModelIndex &index)
{
    // Enter in an empty list arrives here with an invalid index and does nothing.
    if (!index.isValid() || index.model() != m_results)
        return;
    // Copied before navigate(): should saving the card left make the search begin again, the rows
    // are cleared and the index no longer stands for anything.
    const CardSearch::Match match = m_results->match(index.row());
    m_list->setCurrentIndex(m_results->index(index.row(), 0));
    m_keyToMark = match.key;
    // The user has chosen a card, so one still awaited from the results before must not take the
    // mark away from it.
    m_markAgain = false;
    // As any move of the card file: the card left is saved, then the grid and the boxes follow.
    m_store->navigate(RecordStore::ActionBookmark, match.position);
}

bool FindWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        if (watched == m_box && (enter || key == Qt::Key_Down)) {
            // Down leads into the list; Enter goes to the card marked there, or the first.
            const QModelIndex current = m_list->currentIndex();
            // In an empty list index(0, 0) is invalid: Enter then does nothing, and Down still
            // moves the focus.
            const QModelIndex target = current.isValid() ? current : m_results->index(0, 0);
            // A row already marked stays marked, so the first Down only enters the list; further
            // ones are the list's own and move the mark.
            if (key == Qt::Key_Down) {
                if (target.isValid())
                    m_list->setCurrentIndex(target);
                m_list->setFocus(Qt::TabFocusReason);
            } else {
                goTo(target);
            }
            // The key is used up here, so neither the box nor the list acts on it a second time.
            return true;
        }
        if (watched == m_list && enter) {
            goTo(m_list->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Esc comes here from the box or the list when they leave it unhandled, as unused keys pass on to
// the parent.
void FindWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
