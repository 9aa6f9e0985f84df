#include "MainWindow.h"

#include "BoundFields.h"
#include "CardFileOpening.h"
#include "CardFinder.h"
#include "CardFolder.h"
#include "DataControl.h"
#include "DataGrid.h"
#include "ExportProgress.h"
#include "FirmDetails.h"
#include "FormFont.h"
#include "HoverHints.h"
#include "ImportWindow.h"
#include "LegacyConversion.h"
#include "LineBoxValidator.h"
#include "MessageTexts.h"
#include "ProgramIcon.h"
#include "RecordCommands.h"
#include "RunTime.h"
#include "ThreeDFrame.h"
#include "ThreeDPanel.h"
#include "Twips.h"
#include "modHelp.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <limits>

#include <unistd.h>

namespace {

// The window's face: the horizontal rule along its top edge is drawn here, behind every
// control.
class Face : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QPen(palette().color(QPalette::WindowText), 0));
        painter.drawLine(0, 0, Twips::toPixels(9600), 0);
    }
};

// A white rectangle on the logo panel; the mouse passes through it to the panel.
class Shape : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QPen(Qt::white, 0));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

template <class W>
W *place(W *widget, const char *name, double left, double top, double width, double height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(Twips::rect(left, top, width, height));
    return widget;
}

QLineEdit *textBox(QWidget *face, const char *name, const QString &accessible, double left,
    double top, double width, double height)
{
    auto *box = place(new QLineEdit(face), name, left, top, width, height);
    box->setFont(formFont(9.75));
    box->setAccessibleName(accessible);
    return box;
}

QPushButton *commandButton(QWidget *face, const char *name, const QString &caption, double left)
{
    auto *button = place(new QPushButton(caption, face), name, left, 5280, 950, 300);
    // Enter and Esc press no button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

ThreeDFrame *frame(QWidget *face, const char *name, const QString &caption, double left, double top,
    double width, double height)
{
    return place(new ThreeDFrame(caption, face), name, left, top, width, height);
}

// A path as a shell command takes it: in single quotes, each of its own quotes spelt '\''.
QString shellQuoted(const QString &path)
{
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Why the card folder is refused, with the path and what puts it right.
QString refusalOf(const FolderVerdict &verdict)
{
    using namespace MessageTexts;
    Id id = OthersMayWrite;
    switch (verdict.fault) {
    case FolderFault::None:
        return QString();
    case FolderFault::OthersMayWrite:
        id = OthersMayWrite;
        break;
    case FolderFault::GroupMayWrite:
        id = GroupMayWrite;
        break;
    case FolderFault::FolderNotOwned:
        id = FolderNotOwned;
        break;
    case FolderFault::FileIsLink:
        id = FileIsLink;
        break;
    case FolderFault::FileNotOwned:
        id = FileNotOwned;
        break;
    }
    // In one pass: a path may hold a % sign of its own.
    const QString values[] = { verdict.path, shellQuoted(verdict.path), verdict.who };
    const QString message = text(id);
    QString filled;
    for (qsizetype at = 0; at < message.size(); ++at) {
        const int which = at + 1 < message.size() && message.at(at) == QLatin1Char('%')
            ? message.at(at + 1).digitValue()
            : -1;
        if (which >= 1 && which <= 3) {
            filled += values[which - 1];
            ++at;
        } else {
            filled += message.at(at);
        }
    }
    return filled;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(formObjectName(FormName::frmKE_VORNS));
    setWindowTitle(RunTime::title());
    setWindowIcon(programIcon());
    setFont(formFont(8.25));
    m_store.setObjectName(QStringLiteral("Data1Store"));
    // An old Access card file is converted, with the user's consent, when the store meets it.
    m_store.setLegacyConverter(LegacyConversion());
    m_finder = new CardFinder(&m_store, this);

    auto *face = new Face(this);
    face->setObjectName(QStringLiteral("frmKE_VORNSFace"));
    setCentralWidget(face);
    buildCard(face);
    buildMenus();
    buildHints();
    // The menu shortcuts come before a control's own key bindings: see eventFilter.
    for (QWidget *control : face->findChildren<QWidget *>()) {
        if (control->focusPolicy() != Qt::NoFocus)
            control->installEventFilter(this);
    }

    // Restored, the inner area is 8025 x 5850 twips at 600, 1890; it opens maximised.
    const QRect inner = Twips::rect(600, 1890, 8025, 5850);
    setGeometry(inner.adjusted(0, -menuBar()->sizeHint().height(), 0, 0));
    setWindowState(Qt::WindowMaximized);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildCard(QWidget *face)
{
    // The label is made first so that it lies behind every other control.
    auto *label = place(new QLabel(tr("Last Update:"), face), "lblUpDate", 6000, 3120, 1335, 255);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto *databaseFrame = frame(face, "SSFrame3", tr("Database"), 240, 120, 1455, 615);
    frame(face, "SSFrame2", tr("Name / Company Name"), 240, 840, 3855, 615);
    frame(face, "SSFrame4", tr("Phone"), 240, 1560, 1815, 615);
    frame(face, "SSFrame5", tr("Fax"), 2280, 1560, 1815, 615);
    frame(face, "SSFrame1", tr("Notes"), 5280, 120, 4095, 2895);

    m_selector = place(new QComboBox(databaseFrame), "Combo1", 120, 240, 1215, 315);
    m_selector->setEditable(true);
    m_selector->setInsertPolicy(QComboBox::NoInsert);
    m_selector->setCompleter(nullptr);
    QStringList tables = RecordStore::tableNames();
    tables.sort();
    m_selector->addItems(tables);
    m_selector->setCurrentIndex(-1);
    m_selector->clearEditText();
    m_selector->setAccessibleName(tr("Database"));
    m_selector->lineEdit()->setAccessibleName(tr("Database"));
    m_selector->view()->setAccessibleName(tr("Database"));
    m_selector->installEventFilter(this);
    m_selector->lineEdit()->installEventFilter(this);

    m_name = textBox(face, "txtFields0", tr("Name / Company Name"), 360, 1080, 3615, 360);
    m_name->setValidator(new LineBoxValidator(m_name, 30));
    m_phone = textBox(face, "txtFields1", tr("Phone"), 360, 1800, 1575, 360);
    m_phone->setValidator(new LineBoxValidator(m_phone, 20));
    m_fax = textBox(face, "txtFax", tr("Fax"), 2400, 1800, 1575, 375);
    m_fax->setValidator(new LineBoxValidator(m_fax, 0));

    m_grid = place(new DataGrid(&m_store, face), "DBGrid", 240, 2400, 4215, 2775);

    m_add = commandButton(face, "cmdAdd", tr("&Add"), 240);
    m_delete = commandButton(face, "cmdDelete", tr("&Delete"), 1320);
    m_update = commandButton(face, "cmdUpdate", tr("&Update"), 2400);
    m_cancel = commandButton(face, "cmdCancel", tr("&Cancel"), 3480);

    m_data = place(new DataControl(&m_store, face), "Data1", 720, 5760, 3015, 300);

    m_notes = place(new QPlainTextEdit(face), "txtNotes", 5520, 480, 3735, 2415);
    m_notes->setFont(formFont(9.75));
    m_notes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_notes->setTabChangesFocus(true);
    m_notes->setAccessibleName(tr("Notes"));

    m_date = textBox(face, "txtUpDate", tr("Last Update:"), 7440, 3120, 1095, 285);
    m_date->setFont(font());
    m_date->setAlignment(Qt::AlignCenter);
    // Locked: it takes the focus and its text can be selected, but not changed by typing.
    m_date->setReadOnly(true);
    m_date->setMaxLength(std::numeric_limits<int>::max());
    m_date->setText(tr("Last Update : "));

    m_logo = place(new ThreeDPanel(face), "SSPanel1", 5280, 3600, 4095, 1695);
    m_logo->setCaption(tr("Orvanel "));
    m_logo->setFaceColor(QColor(0, 0, 128));
    m_logo->setCaptionColor(Qt::white);
    m_logo->setFont(formFont(12));
    for (const auto &[name, left, top, width, height] :
        { std::make_tuple("Shape2", 600, 360, 2775, 1095),
            std::make_tuple("Shape1", 840, 240, 2295, 975) }) {
        auto *shape = place(new Shape(m_logo), name, left, top, width, height);
        shape->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(m_logo, &ThreeDPanel::doubleClicked, this,
        [] { Forms::instance().show(FormName::frmPIPrice); });

    m_hint = place(new ThreeDPanel(face), "SSPWhatis", 5280, 5640, 4095, 495);
    m_hint->setFont(formFont(9.75));
    m_hint->setAccessibleDescription(tr("What the control under the mouse pointer is for"));

    // Only these take the focus, in this order; the grid holds it first.
    const QList<QWidget *> order { m_grid, m_name, m_phone, m_fax, m_notes, m_add, m_delete,
        m_update, m_cancel, m_date, m_selector };
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order.at(i), order.at(i + 1));
    m_grid->setFocus();

    m_bindings = new BoundFields(&m_store, this);
    m_bindings->bind(m_name, RecordStore::Name);
    m_bindings->bind(m_phone, RecordStore::Phone);
    m_bindings->bind(m_fax, RecordStore::Fax);
    m_bindings->bind(m_notes, RecordStore::Memo);
    m_bindings->bind(m_date, RecordStore::UpDate);

    m_commands = new RecordCommands(&m_store, { m_name, m_date, m_selector, m_grid, m_data }, this);
    connect(m_add, &QPushButton::clicked, m_commands, &RecordCommands::add);
    connect(m_delete, &QPushButton::clicked, m_commands, &RecordCommands::remove);
    connect(m_update, &QPushButton::clicked, m_commands, &RecordCommands::update);
    connect(m_cancel, &QPushButton::clicked, m_commands, &RecordCommands::cancel);
    // Only a pick from the list switches tables; typing into the text opens nothing.
    connect(m_selector, &QComboBox::activated, this,
        [this](int index) { m_commands->switchTable(m_selector->itemText(index)); });
}

void MainWindow::buildMenus()
{
    const auto menu = [this](const char *name, const QString &title, int helpContext) {
        QMenu *menu = menuBar()->addMenu(title);
        menu->setObjectName(QLatin1String(name));
        menu->menuAction()->setObjectName(QLatin1String(name));
        menu->menuAction()->setProperty("helpContextId", helpContext);
        return menu;
    };
    const auto entry = [this](QMenu *menu, const char *name, const QString &caption,
                           const QKeySequence &shortcut, int helpContext, auto handler) {
        QAction *action = menu->addAction(caption);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(shortcut);
        // Wherever the focus is in the window, a text box included.
        action->setShortcutContext(Qt::WindowShortcut);
        if (helpContext)
            action->setProperty("helpContextId", helpContext);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };

    QMenu *files = menu("mnuFiles", tr("&File"), 210);
    // The menu begins with its separator line, which Qt would otherwise leave out.
    files->setSeparatorsCollapsible(false);
    files->addSeparator()->setObjectName(QStringLiteral("mnuSepartor10"));
    entry(files, "mnuExit", tr("&Exit"), QKeySequence(Qt::CTRL | Qt::Key_E), 0, [] {
        // A window kept open for a card that could not be saved keeps the program running.
        if (Forms::instance().unload(FormName::frmKE_VORNS))
            rt().endProgram();
    });
    // Cards in and out of the table shown, after Exit, which stays where it always was.
    files->addSeparator()->setObjectName(QStringLiteral("mnuSeparator20"));
    entry(files, "mnuImport", tr("&Import Cards..."), {}, 250,
        [this] { ImportWindow::chooseAndRun(&m_store, this); });
    entry(files, "mnuExport", tr("E&xport Cards..."), {}, 260,
        [this] { ExportProgress::chooseAndRun(&m_store, this); });

    QMenu *options = menu("mnuOptions", tr("&Options"), 220);
    entry(options, "mnuCalendar", tr("&Calendar"), {}, 0,
        [] { Forms::instance().show(FormName::frmCalendar); });
    entry(options, "mnuInfoAbout", tr("&Info about Orvanel"), {}, 230, [] { ShowHelpContext(30); });
    entry(options, "mnuSSLookup", tr("&Social Security Number Lookup"), {}, 0,
        [] { Forms::instance().show(FormName::frmSSLookup); });
    entry(options, "mnuFind", tr("&Find a Card..."), QKeySequence(Qt::CTRL | Qt::Key_F), 240,
        [] { Forms::instance().show(FormName::frmFind); });

    QMenu *help = menu("mnuHelp", tr("&Help"), 310);
    entry(help, "mnuContents", tr("&Contents"), QKeySequence(Qt::Key_F1), 330,
        [] { ShowHelpContents(); });
    entry(help, "mnuAbout", tr("&About"), {}, 0,
        [] { Forms::instance().show(FormName::frmAbout, Modal); });

    // The next and previous card that the last search finds, from the current one.
    for (const auto &[name, key, forward] :
        { std::make_tuple("mnuFindNext", QKeySequence(Qt::Key_F3), true),
            std::make_tuple("mnuFindPrevious", QKeySequence(Qt::SHIFT | Qt::Key_F3), false) }) {
        auto *action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, m_finder,
            [this, forward = forward] { m_finder->goToMatch(forward); });
        addAction(action);
        m_findKeys << action;
    }
}

void MainWindow::buildHints()
{
    m_hints = new HoverHints(m_hint, this);
    m_hints->setFace(centralWidget());
    const auto hint = [this](const char *name, const QString &text) {
        m_hints->addHint(centralWidget()->findChild<QWidget *>(QLatin1String(name)), text);
    };
    hint("SSFrame3", tr("Choose a Database"));
    hint("SSFrame2", tr("Name / Company Name"));
    hint("SSFrame4", tr("Telephone Number"));
    hint("SSFrame5", tr("Fax Number"));
    hint("txtNotes", tr("Enter your notes here"));
    hint("txtUpDate", tr("Date of last record update"));
    hint("DBGrid", tr("Grid View of multiple records"));
    hint("cmdAdd", tr("Click this to ADD a new record"));
    hint("cmdDelete", tr("Click this to DELETE a record"));
    hint("cmdUpdate", tr("Click to UPDATE any record change"));
    hint("cmdCancel", tr("Click to CANCEL adding a new record"));
    hint("Data1", tr("Use this to navigate through records"));
    hint("SSPanel1", FirmDetails::webAddress());
    for (QWidget *quiet : QList<QWidget *> { m_name, m_phone, m_fax, m_selector, m_hint,
             centralWidget()->findChild<QWidget *>(QStringLiteral("SSFrame1")),
             centralWidget()->findChild<QWidget *>(QStringLiteral("lblUpDate")) })
        m_hints->addWithoutHint(quiet);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The menu's keys (Ctrl+E, Ctrl+F, F1) and F3 work wherever the focus is. A text box
    // claims the keys of its own bindings before the window's shortcuts are looked at (on X11
    // Ctrl+E is "end of line"); for these it is not asked.
    if (event->type() == QEvent::ShortcutOverride) {
        const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
        for (const QAction *action : menuBar()->findChildren<QAction *>() + m_findKeys) {
            if (!action->shortcut().isEmpty() && action->shortcut() == pressed) {
                event->ignore();
                return true;
            }
        }
    }
    // Enter in the table selector's text opens no table: only a pick from its list does.
    if ((watched == m_selector || watched == m_selector->lineEdit())
        && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::queueStartKeys()
{
    // Delivered once the event loop runs again, to the control that then holds the focus:
    // the grid, which moves to the second record and back to the first.
    QTimer::singleShot(0, this, [this] {
        for (const int key : { Qt::Key_Down, Qt::Key_Up }) {
            QWidget *target = QApplication::focusWidget();
            if (!target || target->window() != this)
                target = focusWidget();
            if (!target)
                return;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(target, &release);
        }
    });
}

void MainWindow::formLoad()
{
    InitHelp(static_cast<quintptr>(winId()));
    // Nothing in a folder that others could change is opened: not the card file, not the
    // server file.
    m_store.setOpeningCheck([folder = rt().cardFolder()](QString *reason) {
        *reason = refusalOf(checkCardFolder(folder, ::geteuid()));
        return reason->isEmpty() ? int(RecordStore::ErrNone) : int(RecordStore::ErrFolderNotOwn);
    });
    // orvel1.mdb, or the office's card file on a server when the card folder names one.
    CardFileOpening::useFolder(m_store, rt().cardFolder());
    m_commands->startSelection();
    queueStartKeys();
    // The data control opens its record set once the Load steps are done.
    m_store.openAtStart();
}

bool MainWindow::formQueryUnload()
{
    return m_commands->saveBeforeClosing();
}

void MainWindow::formUnload()
{
    // The Find window shows this window's cards: it goes with it.
    Forms::instance().unload(FormName::frmFind);
    QuitHelp();
    // Closing after a delete writes the card file afresh without the deleted text: seconds at a
    // million cards, shown in a small window of its own.
    const QMetaObject::Connection progress
        = connect(&m_store, &RecordStore::closing, this, [](qint64 done, qint64 total) {
              rt().showProgress(
                  tr("Wiping deleted and changed text from the card file..."), done, total);
          });
    m_store.close();
    disconnect(progress);
    rt().endProgress();
    // Closing left the record (Validate) and no record follows: the windows that stay open
    // get the normal pointer back.
    if (rt().mousePointer() != PointerDefault)
        rt().setMousePointer(PointerDefault);
}
