/*
 * Previews the cards of a chosen CSV or vCard file, lets the user choose the columns they come
 * from, and adds them to the table once Import is clicked. All reading and writing is done by
 * CardImport, in short slices; after each one the window redraws its texts, boxes and list from
 * the import's state and keeps little of its own. The slices pause when the file has been read and
 * start again for the import itself or for a new choice of columns. However it ends, the import
 * object is destroyed first and the window then deletes itself, so slots test for both before they
 * work.
 */
#include "ImportWindow.h"

#include "CardImport.h"
#include "CsvMapping.h"
#include "CsvReader.h"
#include "FormFont.h"
#include "MessageTexts.h"
#include "RecordStore.h"
#include "RunTime.h"
#include "ThreeDFrame.h"
#include "Twips.h"

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace {
// The time handed to each step of the import. It is kept short because the window can paint and
// take clicks only between two slices.
constexpr int SliceMilliseconds = 8;
// The help topic of the window, as of its menu entry.
constexpr int HelpContextId = 250;

// Groups digits as the user's system does: 1234 becomes "1,234" under US English settings.
QString number(qint64 value)
{
    return QLocale::system().toString(value);
}

// "1 card" or "12 cards", with the words for each.
QString counted(qint64 value, const QString &one, const QString &many)
{
    // The singular text is used as it stands, so it needs no place for the number; the other must
    // hold %1. Zero takes the plural: 0 gives "0 cards".
    return value == 1 ? one : many.arg(number(value));
}
} // namespace

// The first cards of the file as the list shows them: the line each begins on, its four
// fields as they will be stored, and what is remarkable about it.
class ImportWindow::Preview : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A flat table: a valid parent is a cell, and cells have no rows or columns beneath them.
        return parent.isValid() ? 0 : int(m_cards.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // The count is taken from the last column, so a column added after RemarkColumn would not
        // be shown.
        return parent.isValid() ? 0 : RemarkColumn + 1;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return QVariant();
        switch (section) {
        case LineColumn:
            return ImportWindow::tr("Line");
        case NameColumn:
            return ImportWindow::tr("Name");
        case PhoneColumn:
            return ImportWindow::tr("Phone");
        case FaxColumn:
            return ImportWindow::tr("Fax");
        case NotesColumn:
            return ImportWindow::tr("Notes");
        case RemarkColumn:
            return ImportWindow::tr("Remark");
        default:
            return QVariant();
        }
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Turns away an index that is invalid, out of range or of another model, so that the row
        // used just below exists in m_cards.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return QVariant();
        const CardImport::PreviewCard &shown = m_cards.at(index.row());
        const ImportedCard &card = shown.card;
        // Stands before the switch so that a card left out is greyed in each of its columns, not
        // only in the remark.
        if (role == Qt::ForegroundRole && card.skipped)
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        // The tip goes through the same switch as the cell, so a text elided in a narrow column
        // can be read whole by pointing at it.
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return QVariant();
        switch (index.column()) {
        case LineColumn:
            return QString::number(card.line);
        case NameColumn:
            return card.fields[CardSchema::Name];
        case PhoneColumn:
            return card.fields[CardSchema::Phone];
        case FaxColumn:
            return card.fields[CardSchema::Fax];
        case NotesColumn: {
            // On one line in the list, whole in the tip.
            QString notes = card.fields[CardSchema::Memo];
            if (role == Qt::DisplayRole) {
                // The pair has to go first: "a\r\nb" becomes "a / b", while replacing the single
                // characters first would give "a /  / b".
                notes.replace(QLatin1String("\r\n"), QLatin1String(" / "));
                notes.replace(QLatin1Char('\n'), QLatin1String(" / "));
                notes.replace(QLatin1Char('\r'), QLatin1String(" / "));
            }
            return notes;
        }
        case RemarkColumn:
            return remark(shown);
        default:
            return QVariant();
        }
    }

    // Shows what the preview holds now: the cards found since the last call, or all of them
    // afresh when it began again; the remarks follow the choice about cards already here.
    void follow(const CardImport &import)
    {
        const QVector<CardImport::PreviewCard> &cards = import.firstCards();
        // Compared before m_skipHere takes the new value; afterwards the change could no longer be
        // seen.
        const bool skipChanged = import.skipsAlreadyHere() != m_skipHere;
        m_skipHere = import.skipsAlreadyHere();
        m_table = import.tableName();
        // Fewer cards than shown means that the preview began again. With as many or more, the
        // rows already shown are taken to be unchanged, and only the cards after them are added.
        if (cards.size() < m_cards.size()) {
            beginResetModel();
            m_cards = cards;
            endResetModel();
            return;
        }
        // Only the rows already in the list need this: those inserted below are drawn with the new
        // choice from the start.
        if (skipChanged && !m_cards.isEmpty())
            emit dataChanged(index(0, RemarkColumn), index(int(m_cards.size()) - 1, RemarkColumn));
        if (cards.size() > m_cards.size()) {
            // The last row is inclusive: with 10 cards shown and 14 found, rows 10 to 13 are
            // inserted.
            beginInsertRows(QModelIndex(), int(m_cards.size()), int(cards.size()) - 1);
            m_cards.append(cards.mid(m_cards.size()));
            endInsertRows();
        }
    }
    void clear()
    {
        beginResetModel();
        m_cards.clear();
        endResetModel();
    }

private:
    QString remark(const CardImport::PreviewCard &shown) const
    {
        // The one remark of a card that is left out: whether it is here already or was cut does
        // not matter when it is not added.
        if (shown.card.skipped)
            return MessageTexts::text(MessageTexts::ImportNoName);
        QStringList marks;
        // This mark and the next can both apply to one card; they are then joined with a
        // semicolon.
        if (shown.alreadyHere)
            marks << (m_skipHere ? ImportWindow::tr("Already in %1: not added again")
                                 : ImportWindow::tr("Already in %1: added again"))
                         .arg(m_table);
        if (shown.card.cut)
            marks << ImportWindow::tr("Cut to fit: the whole value is in Notes");
        return marks.join(QLatin1String("; "));
    }

    // Copies of what the import held at the last follow(). The list can still be painted from them
    // after the import has been destroyed.
    QVector<CardImport::PreviewCard> m_cards;
    bool m_skipHere = true;
    QString m_table;
};

// Builds each control once, for both kinds of file; showColumns() later hides what the kind at
// hand does not use. Nothing is read from the file by a slice until run() is called.
ImportWindow::ImportWindow(RecordStore *store, const QString &path, QWidget *cardWindow)
    // The card window going (closed, or the program ending) ends the import while its store
    // is still there.
    : SlicedWindow(cardWindow, HelpContextId, true)
    , m_store(store)
    , m_storeAlive(store)
    , m_import(std::make_unique<CardImport>(store, path))
{
    setWindowFlag(Qt::WindowSystemMenuHint);
    setObjectName(QStringLiteral("frmImport"));
    setWindowTitle(tr("Import Cards"));
    setFont(formFont(8.25));

    const auto label
        = [this](const char *name, double left, double top, double width, double height) {
              auto *label = new QLabel(this);
              label->setObjectName(QLatin1String(name));
              label->setGeometry(Twips::rect(left, top, width, height));
              return label;
          };
    m_file = label("lblFile", 120, 120, 9960, 255);
    // Both values go into one arg() call, so a file name that itself contains "%2" is not taken
    // for the place of the table's name.
    m_file->setText(m_import->format() == CardReader::Format::Vcard
            ? tr("Cards from %1 (vCard) for %2").arg(m_import->fileName(), m_import->tableName())
            : tr("Cards from %1 (CSV) for %2").arg(m_import->fileName(), m_import->tableName()));
    m_status = label("lblStatus", 120, 420, 9960, 255);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ProgressBar1"));
    m_bar->setGeometry(Twips::rect(120, 720, 9960, 255));
    // An empty range makes the bar show that work is going on without saying how far it is;
    // showState() sets a real range once progress is known.
    m_bar->setRange(0, 0);

    m_summary = label("lblSummary", 120, 1080, 9960, 255);
    m_summary->setFont(formFont(8.25, true));
    m_details = label("lblDetails", 120, 1380, 9960, 450);
    m_details->setWordWrap(true);
    m_details->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const QString fieldsCaption = tr("Where each field comes from");
    auto *fieldsFrame = new ThreeDFrame(fieldsCaption, this);
    fieldsFrame->setObjectName(QStringLiteral("SSFrame1"));
    fieldsFrame->setGeometry(Twips::rect(120, 1920, 9960, 975));
    // These four arrays, m_sources and m_sourceLabels are all indexed by the field's number in
    // CsvMapping, so their order has to follow it.
    const std::array<const char *, 4> comboNames { "cboName", "cboPhone", "cboFax", "cboNotes" };
    const std::array<const char *, 4> labelNames { "lblName", "lblPhone", "lblFax", "lblNotes" };
    const std::array<QString, 4> captions { tr("&Name"), tr("&Phone"), tr("Fa&x"), tr("N&otes") };
    const std::array<QString, 4> names { tr("Name"), tr("Phone"), tr("Fax"), tr("Notes") };
    for (int field = 0; field < CsvMapping::FieldCount; ++field) {
        // The boxes begin at 240, 2670, 5100 and 7530 twips. Each is 2310 wide, which leaves a gap
        // of 120 between neighbours.
        const double left = 240 + field * 2430;
        QLabel *caption = label(labelNames[field], left, 2160, 2310, 255);
        caption->setText(captions[field]);
        auto *combo = new QComboBox(this);
        combo->setObjectName(QLatin1String(comboNames[field]));
        combo->setGeometry(Twips::rect(left, 2400, 2310, 315));
        combo->setAccessibleName(names[field]);
        combo->view()->setAccessibleName(names[field]);
        combo->setEnabled(false);
        // Makes the underlined letter of the caption move the focus to the box beside it.
        caption->setBuddy(combo);
        // Sent when the user picks an entry, even the one already chosen, and not when the code
        // sets the index; chooseSource() passes over the repeated pick.
        connect(combo, &QComboBox::activated, this,
            [this, field](int index) { chooseSource(field, index); });
        m_sourceLabels[field] = caption;
        m_sources[field] = combo;
    }
    // Takes the place of the four boxes inside the same frame when the file is a vCard.
    m_noColumns = label("lblNoColumns", 240, 2220, 9720, 450);
    m_noColumns->setWordWrap(true);
    m_noColumns->setText(tr("A vCard names its fields itself: there are no columns to choose."));
    m_noColumns->hide();

    const QString listCaption = tr("First cards of the file");
    auto *listFrame = new ThreeDFrame(listCaption, this);
    listFrame->setObjectName(QStringLiteral("SSFrame2"));
    listFrame->setGeometry(Twips::rect(120, 3000, 9960, 3135));
    m_preview = new Preview(this);
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("lstCards"));
    m_list->setGeometry(Twips::rect(240, 3240, 9720, 2775));
    m_list->setModel(m_preview);
    m_list->setAccessibleName(listCaption);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the list for the next control instead of walking through its cells.
    m_list->setTabKeyNavigation(false);
    m_list->setWordWrap(false);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(Twips::toPixels(255));
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->horizontalHeader()->setSectionsMovable(false);
    // These five take 7000 of the list's 9720 twips; the remark, as the last section, stretches
    // over what remains.
    for (const auto &[column, width] : { std::pair { LineColumn, 600 }, { NameColumn, 2100 },
             { PhoneColumn, 1300 }, { FaxColumn, 1300 }, { NotesColumn, 1700 } })
        m_list->horizontalHeader()->resizeSection(column, Twips::toPixels(width));

    m_skip = new QCheckBox(this);
    m_skip->setObjectName(QStringLiteral("chkSkip"));
    m_skip->setGeometry(Twips::rect(120, 6270, 6000, 315));
    // Set before the signal is connected: its handler calls showState(), which uses the buttons
    // created further down.
    m_skip->setChecked(true);
    m_skip->hide();
    connect(m_skip, &QCheckBox::toggled, this, [this](bool skip) {
        if (!m_import || m_over)
            return;
        m_import->setSkipAlreadyHere(skip);
        showState();
    });

    // Enter presses a button only when it holds the focus: nothing is imported by a key meant
    // for another control.
    m_importButton = new QPushButton(tr("&Import"), this);
    m_importButton->setObjectName(QStringLiteral("cmdImport"));
    m_importButton->setGeometry(Twips::rect(7545, 6240, 1215, 375));
    m_importButton->setAccessibleName(tr("Import"));
    m_importButton->setAutoDefault(true);
    m_importButton->setEnabled(false);
    connect(m_importButton, &QPushButton::clicked, this, &ImportWindow::startImport);

    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cancel->setGeometry(Twips::rect(8865, 6240, 1215, 375));
    m_cancel->setAccessibleName(tr("Cancel"));
    m_cancel->setAutoDefault(true);
    connect(m_cancel, &QPushButton::clicked, this, &ImportWindow::cancel);

    // Chains the boxes 0-1, 1-2 and 2-3; the calls after it lead on through the list and the check
    // box to the two buttons.
    for (int i = 0; i + 1 < CsvMapping::FieldCount; ++i)
        setTabOrder(m_sources[i], m_sources[i + 1]);
    setTabOrder(m_sources.back(), m_list);
    setTabOrder(m_list, m_skip);
    setTabOrder(m_skip, m_importButton);
    setTabOrder(m_importButton, m_cancel);
    m_list->setFocus();

    setFixedSize(Twips::size(10200, 6735));
    // Comes last because it sets the state of nearly all the controls made above.
    showState();
}

ImportWindow::~ImportWindow()
{
    // An import never outlives the store it writes to; the card window's going has ended it
    // already (abandon()). Should the store have gone first all the same, it is not touched.
    if (!m_storeAlive)
        (void)m_import.release();
}

void ImportWindow::chooseAndRun(RecordStore *store, QWidget *cardWindow)
{
    if (!store->hasRecordSet()) {
        rt().msgBox(RecordStore::errorText(RecordStore::ErrNotOpen));
        return;
    }
    if (cardWindow) {
        // One import at a time for a card window. A window that is over stays a child until its
        // deferred deletion runs, so it is passed over here and does not block a new import.
        for (ImportWindow *open :
            cardWindow->findChildren<ImportWindow *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!open->isOver()) {
                open->raise();
                open->activateWindow();
                return;
            }
        }
    }
    const QString path = rt().chooseFile(FileChoice::Open, tr("Import Cards"),
        { tr("Files of cards (*.csv *.txt *.vcf *.vcard)"), tr("CSV (*.csv *.txt)"),
            tr("vCard (*.vcf *.vcard)"), tr("All files (*)") });
    if (path.isEmpty())
        return;
    // No pointer is kept: the window deletes itself in finish() or abandon().
    auto *window = new ImportWindow(store, path, cardWindow);
    window->run();
}

void ImportWindow::runSlice()
{
    step(SliceMilliseconds);
}

// Does one piece of work and shows the result. When the import has no more to do for now, the
// timer stops; settle() then closes the window if the import has ended, or leaves it open if it
// waits for the user.
void ImportWindow::step(int milliseconds)
{
    if (m_over || !m_import)
        return;
    const bool more = m_import->step(milliseconds);
    // Goes before showState(), which enables the boxes only once they have been filled.
    showColumns();
    showState();
    if (!more) {
        m_timer->stop();
        // May destroy m_import, so nothing that uses the import can follow it.
        settle();
    }
}

void ImportWindow::showColumns()
{
    // The boxes are filled once; later changes of the mapping only move their current entry, in
    // chooseSource().
    if (m_columnsShown)
        return;
    const CsvReader *csv = m_import->csv();
    if (!csv) {
        // A vCard's fields are its own.
        for (int field = 0; field < CsvMapping::FieldCount; ++field) {
            m_sources[field]->hide();
            m_sourceLabels[field]->hide();
        }
        m_noColumns->show();
        m_columnsShown = true;
        return;
    }
    // The columns are not known yet; the next slice asks again.
    if (!csv->isPrepared())
        return;
    const CsvMapping &mapping = csv->mapping();
    for (int field = 0; field < CsvMapping::FieldCount; ++field) {
        QComboBox *combo = m_sources[field];
        const QSignalBlocker quiet(combo);
        combo->clear();
        // Notes come from one column or none; the others can also be gathered from the row.
        if (field != CardSchema::Memo)
            combo->addItem(tr("(automatic)"), CsvMapping::Automatic);
        // The data of each entry is its source as CsvMapping numbers it: one of the two special
        // values or the column's number. findData() and chooseSource() depend on it, not on the
        // entry's position, which differs by one in the notes box.
        combo->addItem(tr("(none)"), CsvMapping::None);
        for (int column = 0; column < mapping.columnCount(); ++column)
            combo->addItem(mapping.title(column), column);
        combo->setCurrentIndex(combo->findData(mapping.source(field)));
    }
    m_columnsShown = true;
}

void ImportWindow::chooseSource(int field, int index)
{
    if (m_over || !m_import || !m_import->csv())
        return;
    const int source = m_sources[field]->itemData(index).toInt();
    CsvMapping mapping = m_import->csv()->mapping();
    // Picking the same source again would only cost another reading of the file.
    if (mapping.source(field) == source)
        return;
    mapping.setSource(field, source);
    // The file is read through again with the new columns; the table's cards are kept.
    m_import->setMapping(mapping);
    // Needed because follow() judges by the number of cards: had 20 been shown and 20 been read
    // again, it would keep the old ones with their old fields.
    m_preview->clear();
    // All four boxes are set from the mapping the import now holds, so that they also show what
    // the choice changed in the other fields.
    const CsvMapping &now = m_import->csv()->mapping();
    for (int other = 0; other < CsvMapping::FieldCount; ++other) {
        const QSignalBlocker quiet(m_sources[other]);
        m_sources[other]->setCurrentIndex(m_sources[other]->findData(now.source(other)));
    }
    showState();
    // The timer stands still if the file had been read to its end, so the new reading has to be
    // set going here.
    if (!m_import->isOver())
        m_timer->start();
    else
        settle();
}

// Brings every changing control into line with the import. It keeps no record of earlier calls, so
// it can be called after any change, and it does nothing once the import is gone.
void ImportWindow::showState()
{
    if (!m_import)
        return;
    using Stage = CardImport::Stage;
    const Stage stage = m_import->stage();
    const QString table = m_import->tableName();
    // The stages in which nothing is being written yet; the columns and the check box can be
    // changed only then.
    const bool before
        = stage == Stage::Matching || stage == Stage::Reading || stage == Stage::Ready;

    QString status;
    switch (stage) {
    case Stage::Matching:
        status
            = tr("Looking through the cards of %1 for those the file holds already...").arg(table);
        break;
    case Stage::Reading:
        status = tr("Reading %1...").arg(m_import->fileName());
        break;
    case Stage::Ready:
        status = tr("%1 has been read. Nothing is added to %2 until you click Import.")
                     .arg(m_import->fileName(), table);
        break;
    case Stage::Importing:
        status = tr("Importing the cards into %1...").arg(table);
        break;
    default:
        break;
    }
    m_status->setText(status);
    // Setting the name tells screen readers of a change, so it is done only when the text differs,
    // not after each slice.
    if (m_bar->accessibleName() != status)
        m_bar->setAccessibleName(status);
    const int permille = m_import->permille();
    // A negative value means that the progress is not known. Otherwise it counts in thousandths:
    // 437 puts the bar at 43.7 percent.
    if (permille < 0) {
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, 1000);
        m_bar->setValue(permille);
    }

    // The wording follows the stage: what is being added, what was counted so far, or the final
    // count. Zero has words of its own only in the final count; before that it reads "0 cards". In
    // the singular texts %1 is the table, in the plural ones the number.
    const qint64 toAdd = m_import->toAdd();
    QString summary;
    if (stage == Stage::Importing)
        summary = toAdd == 1 ? tr("1 card is being added to %1.").arg(table)
                             : tr("%1 cards are being added to %2.").arg(number(toAdd), table);
    else if (stage != Stage::Ready)
        summary = toAdd == 1 ? tr("1 card to add to %1 so far...").arg(table)
                             : tr("%1 cards to add to %2 so far...").arg(number(toAdd), table);
    else if (toAdd == 0)
        summary = tr("No card will be added to %1.").arg(table);
    else
        summary = toAdd == 1 ? tr("1 card will be added to %1.").arg(table)
                             : tr("%1 cards will be added to %2.").arg(number(toAdd), table);
    m_summary->setText(summary);

    QStringList details;
    // A count of zero adds no sentence, so an ordinary file leaves this label empty.
    if (const qint64 leftOut = m_import->leftOut())
        details << counted(leftOut,
            tr("1 card is left out: it has no name, company or e-mail address."),
            tr("%1 cards are left out: they have no name, company or e-mail address."));
    if (const qint64 cut = m_import->cutToFit())
        details << counted(cut,
            tr("1 card has a name or phone number cut to fit its box; the whole is in its "
               "Notes."),
            tr("%1 cards have a name or phone number cut to fit its box; the whole is in "
               "their Notes."));
    if (const qint64 empty = m_import->emptyRows())
        details << counted(
            empty, tr("1 empty row is passed over."), tr("%1 empty rows are passed over."));
    m_details->setText(details.join(QLatin1Char(' ')));

    const qint64 here = m_import->alreadyHere();
    m_skip->setVisible(here > 0);
    m_skip->setText(
        counted(here, tr("&Skip the 1 card already here"), tr("&Skip the %1 cards already here")));
    // The name read aloud goes without the mark of the shortcut key: "&Skip the 1 card already
    // here" loses its first character.
    const QString skipName = QString(m_skip->text()).remove(QLatin1Char('&'));
    if (m_skip->accessibleName() != skipName)
        m_skip->setAccessibleName(skipName);
    {
        // Without the blocker a changed tick would run the toggled handler, which calls this
        // method again from within itself.
        const QSignalBlocker quiet(m_skip);
        m_skip->setChecked(m_import->skipsAlreadyHere());
    }
    m_skip->setEnabled(before);
    // For a vCard csv() is null, so its hidden boxes stay disabled too.
    for (QComboBox *combo : m_sources)
        combo->setEnabled(before && m_columnsShown && m_import->csv());
    m_importButton->setEnabled(stage == Stage::Ready && toAdd > 0);
    m_preview->follow(*m_import);
}

// Closes the window if the import has reached one of its three ends. In the other stages, such as
// Ready, it stays open. After finish() m_import is null, so callers return without using it.
void ImportWindow::settle()
{
    using Stage = CardImport::Stage;
    switch (m_import->stage()) {
    case Stage::Imported:
        finish(m_import->message(), MsgOk);
        break;
    case Stage::Failed:
        // The file could not be read, or the cards not stored: nothing was added.
        finish(m_import->message(), MsgCritical);
        break;
    case Stage::Cancelled:
        finish(QString(), MsgOk);
        break;
    default:
        break;
    }
}

void ImportWindow::startImport()
{
    // The same conditions that enable the button in showState(), tested again for a call that
    // comes by another way.
    if (m_over || !m_import || m_import->stage() != CardImport::Stage::Ready
        || m_import->toAdd() == 0)
        return;
    // Each card gets today's date, as the date box shows it.
    if (!m_import->start(rt().todayText())) {
        // The import could not begin: its stage decides in settle() whether the window closes and
        // with which message.
        showState();
        settle();
        return;
    }
    showState();
    // The Import button has just been disabled, so the focus it may have held is given to the one
    // button that still has a use.
    m_cancel->setFocus();
    // Reading to the end had stopped the timer; the same slices now write the cards.
    m_timer->start();
}

void ImportWindow::cancel()
{
    if (m_over)
        return;
    // Asked before cancel() is called, which may change the stage. Leaving during Reading thus
    // gives an empty message, and finish() shows none.
    const bool importing = m_import && m_import->stage() == CardImport::Stage::Importing;
    if (m_import)
        m_import->cancel();
    // An import cut short says that nothing was added; a preview left goes without a word.
    finish(importing ? m_import->message() : QString(), MsgOk);
}

void ImportWindow::finish(const QString &message, int style)
{
    // Set before the message appears: a click or slice that arrives while it is up finds the
    // window over and returns.
    m_over = true;
    m_timer->stop();
    // The file and the table are let go before the message shows.
    m_import.reset();
    hide();
    if (!message.isEmpty())
        rt().msgBox(message, style);
    // Deferred, because this is reached from the window's own slice and button clicks, which still
    // have to return through it.
    deleteLater();
}

// Ends as finish() does but says nothing, since the card window is going as well. After finish()
// it changes nothing more: the import is gone and the deletion already asked for.
void ImportWindow::abandon()
{
    m_over = true;
    m_timer->stop();
    m_import.reset();
    hide();
    deleteLater();
}
