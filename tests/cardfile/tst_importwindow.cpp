#include "CardImport.h"
#include "CardWindowTest.h"
#include "ExportProgress.h"
#include "HelpEngine.h"
#include "HelpViewer.h"
#include "ImportWindow.h"
#include "MessageTexts.h"
#include "RecordCommands.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace {

// A spreadsheet's export: a header row, a card whose phone is a mobile number only, one
// without a name, an empty row and one whose name is too long for its box.
const QByteArray People = "Name,Phone,Mobile Phone,Notes\r\n"
                          "Carver Investigations,555-0110,,Skip trace\r\n"
                          "Delacroix Bonds,,555-0177,\r\n"
                          ",555-0199,,nobody\r\n"
                          ",,,\r\n"
                          "Eastwood Very Long Name Of Company Limited Partnership,555-0120,,\r\n";
const QStringList PeopleAdded { "Carver Investigations", "Delacroix Bonds",
    "Eastwood Very Long Name Of Com" };

const QByteArray TwoVcards = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Farrow Agency\r\n"
                             "TEL;TYPE=WORK,VOICE:555-0130\r\nTEL;TYPE=FAX:555-0131\r\n"
                             "END:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Gideon Pratt\r\n"
                             "NOTE:Met at the courthouse\r\nEND:VCARD\r\n";

const QString HelpFile = QStringLiteral(TROVASK_HELP_FILE);

QByteArray manyCards(int count)
{
    QByteArray csv = "Name,Phone\n";
    for (int i = 1; i <= count; ++i)
        csv += QStringLiteral("Imported %1,555-%2\n")
                   .arg(i)
                   .arg(i % 10000, 4, 10, QChar('0'))
                   .toUtf8();
    return csv;
}

} // namespace

// The import and export windows on the real card window: File / Import Cards... previews a
// file and adds its cards, File / Export Cards... writes the table out. The file chooser is
// the scripted run time's; each window's zero timer is run by hand where a test must see the
// work in the middle.
class TestImportWindow : public CardWindowTest<>
{
    Q_OBJECT

    QTemporaryDir m_files;

    RecordStore *store() const { return m_window->store(); }
    QString path(const QString &name) const { return m_files.filePath(name); }
    QString write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return path(name);
    }
    QAction *action(const char *name) const { return child<QAction>(name); }
    QStringList messages() const
    {
        QStringList texts;
        for (const ScriptedRunTime::Message &message : m_rt->messages)
            texts << message.prompt;
        return texts;
    }

    // Chooses the file in File / Import Cards...: the window as it comes up, its timer held,
    // so that the test runs the work.
    ImportWindow *openImport(const QString &file)
    {
        m_rt->chooseNext(file);
        action("mnuImport")->trigger();
        ImportWindow *window = current<ImportWindow>();
        if (window)
            hold(window);
        return window;
    }
    // The window up over the card window; one that is done goes at the next turn of the event
    // loop and is passed over.
    template <class T> T *current() const
    {
        for (T *window : m_window->findChildren<T *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!window->isOver())
                return window;
        }
        return nullptr;
    }
    static void hold(QWidget *window)
    {
        auto *timer = controlOf<QTimer>(window, QStringLiteral("Timer1"));
        timer->stop();
        // Started again by the window, it runs only when the test says so.
        timer->setInterval(24 * 3600 * 1000);
    }
    // Runs the preview to its end, as the timer would.
    static void readToEnd(ImportWindow *window)
    {
        for (int slice = 0; slice < 10000 && window->import()
             && window->import()->stage() != CardImport::Stage::Ready && !window->isOver();
             ++slice)
            window->step(8);
    }
    // Runs the work on until the window is done; false if it never is.
    static bool runToEnd(const QPointer<ImportWindow> &window)
    {
        for (int slice = 0; slice < 10000 && window && !window->isOver(); ++slice)
            window->step(8);
        return !window || window->isOver();
    }

    template <class T> static T *in(QWidget *window, const char *name)
    {
        return controlOf<T>(window, QLatin1String(name));
    }
    static QString label(QWidget *window, const char *name)
    {
        return in<QLabel>(window, name)->text();
    }
    // The list of the first cards as shown: one "Line | Name | Phone | Fax | Notes | Remark" line
    // a row.
    static QStringList shown(QWidget *window)
    {
        const QAbstractItemModel *model = in<QTableView>(window, "lstCards")->model();
        QStringList rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < model->columnCount(); ++column)
                cells << model->index(row, column).data().toString();
            rows << cells.join(QStringLiteral(" | "));
        }
        return rows;
    }
    static QStringList items(QComboBox *combo)
    {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }

    // The names of a table once the card window has let the file go.
    QStringList namesAfterClosing(const QString &table = QStringLiteral("Contacts"))
    {
        Forms::instance().unload(FormName::frmKE_VORNS);
        return m_file->column(table, QStringLiteral("Name"));
    }

    // Stops the window the way a row names: its Cancel button, Esc, or the close box.
    static void stopBy(QWidget *window, const QString &how)
    {
        if (how == QLatin1String("Cancel")) {
            QTest::mouseClick(in<QPushButton>(window, "cmdCancel"), Qt::LeftButton);
        } else if (how == QLatin1String("Esc")) {
            QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
        } else {
            QCloseEvent close;
            QApplication::sendEvent(window, &close);
        }
    }
    // Every control on show that shows text or takes input has a name a screen reader reads.
    static void checkEveryControlIsNamed(QWidget *window)
    {
        int checked = 0;
        for (QWidget *control : window->findChildren<QWidget *>()) {
            const bool shows = qobject_cast<QLabel *>(control)
                || qobject_cast<QProgressBar *>(control) || control->focusPolicy() != Qt::NoFocus;
            if (!shows || control->parentWidget() != window || !control->isVisibleTo(window))
                continue;
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(control);
            QVERIFY2(face && !face->text(QAccessible::Name).trimmed().isEmpty(),
                qPrintable(control->objectName()));
            ++checked;
        }
        QVERIFY(checked >= 3);
    }
    static void addStopRows()
    {
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("close box") << "close box";
    }

private slots:
    void init()
    {
        QVERIFY(m_files.isValid());
        QVERIFY(openWindow(QStringLiteral(
            "INSERT INTO \"Contacts\" VALUES('Alder & Finch','(312) 555-0147','','Retainer',"
            "'1/2/99'),('Brooks, Marian','555-0101','','','');")));
    }
    void cleanup()
    {
        closeWindow();
        for (const QString &name : QDir(m_files.path()).entryList(QDir::Files))
            QFile::remove(path(name));
    }

    // The two entries follow Exit in the File menu, after a line of their own, each with its
    // help topic; the menu's first line and Exit stay where they were.
    void theEntriesFollowExitWithTheirHelpTopics()
    {
        auto *files = child<QMenu>("mnuFiles");
        QStringList names;
        QStringList captions;
        for (const QAction *entry : files->actions()) {
            names << entry->objectName();
            captions << (entry->isSeparator() ? QStringLiteral("-") : entry->text());
        }
        QCOMPARE(names,
            (QStringList {
                "mnuSepartor10", "mnuExit", "mnuSeparator20", "mnuImport", "mnuExport" }));
        QCOMPARE(
            captions, (QStringList { "-", "&Exit", "-", "&Import Cards...", "E&xport Cards..." }));
        QCOMPARE(action("mnuExit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));

        HelpEngine engine;
        for (const auto &[name, context, page] : { std::make_tuple("mnuImport", 250, "import.html"),
                 std::make_tuple("mnuExport", 260, "export.html") }) {
            QCOMPARE(action(name)->property("helpContextId").toInt(), context);
            QVERIFY2(engine.winHelp(0, HelpFile, HelpContext, quintptr(context)), name);
            QCOMPARE(engine.viewer()->currentTopic().fileName(), QLatin1String(page));
        }
    }

    // A CSV file: the preview comes up at once, before any card is read, and then shows what
    // will be added; the columns can be chosen, and Import adds the cards with today's date,
    // the first of them current in the card window.
    void aCsvFileIsPreviewedAndImported()
    {
        const QString file = write(QStringLiteral("people.csv"), People);
        QPointer<ImportWindow> window = openImport(file);
        QVERIFY(window);
        QAbstractItemModelTester tester(in<QTableView>(window, "lstCards")->model(),
            QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(m_rt->fileCalls.size(), 1);
        QCOMPARE(m_rt->fileCalls.first().kind, FileChoice::Open);
        QVERIFY(m_rt->fileCalls.first().filters.first().contains(QLatin1String("*.csv")));
        QVERIFY(m_rt->fileCalls.first().filters.first().contains(QLatin1String("*.vcf")));
        QVERIFY(window->isVisible());
        QVERIFY(window->isModal());
        QCOMPARE(window->parentWidget(), m_window);
        QCOMPARE(window->import()->stage(), CardImport::Stage::Matching);
        QVERIFY(!in<QPushButton>(window, "cmdImport")->isEnabled());
        QVERIFY(!in<QComboBox>(window, "cboName")->isEnabled());

        readToEnd(window);
        QCOMPARE(window->import()->stage(), CardImport::Stage::Ready);
        QCOMPARE(label(window, "lblSummary"), QStringLiteral("3 cards will be added to Contacts."));
        const QString details = label(window, "lblDetails");
        QVERIFY2(details.contains(QLatin1String("1 card is left out")), qPrintable(details));
        QVERIFY2(details.contains(QLatin1String("1 card has a name or phone number cut")),
            qPrintable(details));
        QVERIFY2(details.contains(QLatin1String("1 empty row")), qPrintable(details));
        QVERIFY(!in<QCheckBox>(window, "chkSkip")->isVisible());
        QVERIFY(in<QPushButton>(window, "cmdImport")->isEnabled());
        const QString noName = MessageTexts::text(MessageTexts::ImportNoName);
        QCOMPARE(shown(window),
            (QStringList {
                "2 | Carver Investigations | 555-0110 |  | Skip trace | ",
                "3 | Delacroix Bonds | 555-0177 |  |  | ",
                "4 |  | 555-0199 |  | nobody | " + noName,
                "6 | Eastwood Very Long Name Of Com | 555-0120 |  | "
                "Name: Eastwood Very Long Name Of Company Limited Partnership | "
                "Cut to fit: the whole value is in Notes",
            }));

        // Each field's drop-down names the columns; Phone taken from Mobile Phone alone reads
        // the file afresh.
        auto *phone = in<QComboBox>(window, "cboPhone");
        QVERIFY(phone->isEnabled());
        QCOMPARE(items(phone),
            (QStringList { "(automatic)", "(none)", "Name", "Phone", "Mobile Phone", "Notes" }));
        QCOMPARE(phone->currentText(), QStringLiteral("(automatic)"));
        QCOMPARE(items(in<QComboBox>(window, "cboNotes")),
            (QStringList { "(none)", "Name", "Phone", "Mobile Phone", "Notes" }));
        QCOMPARE(in<QComboBox>(window, "cboNotes")->currentText(), QStringLiteral("Notes"));
        phone->setFocus();
        QTest::keyClicks(phone, QStringLiteral("Mobile"));
        QCOMPARE(phone->currentText(), QStringLiteral("Mobile Phone"));
        QVERIFY(!in<QPushButton>(window, "cmdImport")->isEnabled());
        readToEnd(window);
        QCOMPARE(window->import()->stage(), CardImport::Stage::Ready);
        const QStringList rows = shown(window);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.at(0),
            QStringLiteral("2 | Carver Investigations |  |  | Skip trace\n"
                           "Phone: 555-0110 | ")
                .replace(QLatin1Char('\n'), QLatin1String(" / ")));
        QCOMPARE(rows.at(1), QStringLiteral("3 | Delacroix Bonds | 555-0177 |  |  | "));

        // Import: every card today's, the first of them current.
        QTest::mouseClick(in<QPushButton>(window, "cmdImport"), Qt::LeftButton);
        QCOMPARE(window->import()->stage(), CardImport::Stage::Importing);
        QVERIFY(!in<QComboBox>(window, "cboPhone")->isEnabled());
        QVERIFY(runToEnd(window));
        QCOMPARE(messages(),
            QStringList { MessageTexts::text(MessageTexts::ImportDone)
                              .arg(QStringLiteral("Contacts"), QStringLiteral("people.csv"),
                                  QStringLiteral("3")) });
        QCOMPARE(m_rt->messages.last().style, int(MsgOk));
        QTRY_VERIFY(!window);
        QCOMPARE(text("txtFields0"), QStringLiteral("Carver Investigations"));
        QCOMPARE(text("txtFields1"), QString());
        QCOMPARE(caption(), QStringLiteral("Record 3 of 5"));
        QCOMPARE(text("txtUpDate"), m_rt->todayText());

        QCOMPARE(
            namesAfterClosing(), (QStringList { "Alder & Finch", "Brooks, Marian" } + PeopleAdded));
        QCOMPARE(m_file->column(QStringLiteral("Contacts"), QStringLiteral("UpDate")).mid(2),
            QStringList(3, m_rt->todayText()));
    }

    // The same cards again: the box to skip them is shown and ticked; ticked, only the new
    // card is added, unticked every one.
    void cardsAlreadyHereAreSkippedUnlessUnticked_data()
    {
        QTest::addColumn<bool>("untick");
        QTest::addColumn<QStringList>("added");
        QTest::newRow("ticked") << false << QStringList { "Hale & Sons" };
        QTest::newRow("unticked") << true << PeopleAdded + QStringList { "Hale & Sons" };
    }
    void cardsAlreadyHereAreSkippedUnlessUnticked()
    {
        QFETCH(bool, untick);
        QFETCH(QStringList, added);
        QPointer<ImportWindow> first = openImport(write(QStringLiteral("people.csv"), People));
        readToEnd(first);
        first->startImport();
        QVERIFY(runToEnd(first));
        QCOMPARE(store()->recordCount(), qint64(5));

        QPointer<ImportWindow> window = openImport(
            write(QStringLiteral("again.csv"), People + "Hale & Sons,555-0140,,Locksmiths\r\n"));
        readToEnd(window);
        auto *skip = in<QCheckBox>(window, "chkSkip");
        QVERIFY(skip->isVisible());
        QVERIFY(skip->isChecked());
        QCOMPARE(skip->text(), QStringLiteral("&Skip the 3 cards already here"));
        QCOMPARE(label(window, "lblSummary"), QStringLiteral("1 card will be added to Contacts."));
        QVERIFY(
            shown(window).first().endsWith(QLatin1String("Already in Contacts: not added again")));
        if (untick) {
            skip->setFocus();
            QTest::keyClick(skip, Qt::Key_Space);
            QVERIFY(!skip->isChecked());
            QCOMPARE(
                label(window, "lblSummary"), QStringLiteral("4 cards will be added to Contacts."));
            QVERIFY(
                shown(window).first().endsWith(QLatin1String("Already in Contacts: added again")));
        }
        QTest::mouseClick(in<QPushButton>(window, "cmdImport"), Qt::LeftButton);
        QVERIFY(runToEnd(window));
        QCOMPARE(m_rt->messages.last().prompt,
            MessageTexts::text(MessageTexts::ImportDone)
                .arg(QStringLiteral("Contacts"), QStringLiteral("again.csv"),
                    QString::number(added.size())));
        QCOMPARE(text("txtFields0"), added.first());
        QCOMPARE(namesAfterClosing(),
            (QStringList { "Alder & Finch", "Brooks, Marian" } + PeopleAdded + added));
    }

    // The same file with nothing new in it: nothing to add, Import stays disabled.
    void nothingNewLeavesImportDisabled()
    {
        QPointer<ImportWindow> first = openImport(write(QStringLiteral("people.csv"), People));
        readToEnd(first);
        first->startImport();
        QVERIFY(runToEnd(first));
        QPointer<ImportWindow> window = openImport(path(QStringLiteral("people.csv")));
        readToEnd(window);
        QCOMPARE(label(window, "lblSummary"), QStringLiteral("No card will be added to Contacts."));
        auto *import = in<QPushButton>(window, "cmdImport");
        QVERIFY(!import->isEnabled());
        QTest::mouseClick(import, Qt::LeftButton);
        window->startImport();
        QCOMPARE(window->import()->stage(), CardImport::Stage::Ready);
        QVERIFY(window->isVisible());
    }

    // A vCard file, into the table chosen in the selector, with the window's own timer: no
    // columns to choose, the cards added.
    void aVcardFileGoesIntoTheTableChosen()
    {
        m_window->commands()->switchTable(QStringLiteral("Sources"));
        QCOMPARE(store()->recordSource(), QStringLiteral("Sources"));
        m_rt->chooseNext(write(QStringLiteral("phone.vcf"), TwoVcards));
        action("mnuImport")->trigger();
        QPointer<ImportWindow> window = current<ImportWindow>();
        QVERIFY(window);
        QTRY_COMPARE(window->import()->stage(), CardImport::Stage::Ready);
        QCOMPARE(label(window, "lblSummary"), QStringLiteral("2 cards will be added to Sources."));
        QVERIFY(in<QLabel>(window, "lblNoColumns")->isVisible());
        QVERIFY(!in<QComboBox>(window, "cboName")->isVisible());
        QCOMPARE(shown(window),
            (QStringList { "1 | Farrow Agency | 555-0130 | 555-0131 |  | ",
                "7 | Gideon Pratt |  |  | Met at the courthouse | " }));
        QTest::mouseClick(in<QPushButton>(window, "cmdImport"), Qt::LeftButton);
        QTRY_VERIFY(!window);
        QCOMPARE(messages().last(),
            MessageTexts::text(MessageTexts::ImportDone)
                .arg(QStringLiteral("Sources"), QStringLiteral("phone.vcf"), QStringLiteral("2")));
        QCOMPARE(caption(), QStringLiteral("Record 1 of 2"));
        QCOMPARE(namesAfterClosing(QStringLiteral("Sources")),
            (QStringList { "Farrow Agency", "Gideon Pratt" }));
    }

    // Cancel, Esc or the close box in the preview: nothing written, nothing said.
    void leavingThePreviewWritesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("read"); // the preview complete first, or left at once
        for (const bool read : { true, false }) {
            for (const char *how : { "Cancel", "Esc", "close box" })
                QTest::addRow("%s, %s", how, read ? "preview read" : "at once") << how << read;
        }
    }
    void leavingThePreviewWritesNothing()
    {
        QFETCH(QString, how);
        QFETCH(bool, read);
        QPointer<ImportWindow> window = openImport(write(QStringLiteral("people.csv"), People));
        if (read)
            readToEnd(window);
        stopBy(window, how);
        QVERIFY(window->isOver());
        QVERIFY(!window->isVisible());
        QTRY_VERIFY(!window);
        QVERIFY(m_rt->messages.isEmpty());
        QCOMPARE(caption(), QStringLiteral("Record 1 of 2"));
        QCOMPARE(namesAfterClosing(), (QStringList { "Alder & Finch", "Brooks, Marian" }));
    }

    // Cancel in the middle of the import, after the first cards were sent: the table is as it
    // was, and the message says so.
    void cancelDuringTheImportLeavesTheTable_data()
    {
        QTest::addColumn<QString>("how");
        addStopRows();
    }
    void cancelDuringTheImportLeavesTheTable()
    {
        QFETCH(QString, how);
        QPointer<ImportWindow> window = openImport(
            write(QStringLiteral("many.csv"), manyCards(3 * CardImport::CardsPerBatch)));
        readToEnd(window);
        QCOMPARE(label(window, "lblSummary"),
            QStringLiteral("%1 cards will be added to Contacts.")
                .arg(QLocale::system().toString(3 * CardImport::CardsPerBatch)));
        QTest::mouseClick(in<QPushButton>(window, "cmdImport"), Qt::LeftButton);
        for (int slice = 0; slice < 100 && window->import()->added() == 0; ++slice)
            window->step(0);
        QVERIFY(window->import()->added() > 0);
        QVERIFY(window->import()->added() < 3 * CardImport::CardsPerBatch);
        QCOMPARE(window->import()->stage(), CardImport::Stage::Importing);
        QVERIFY(window->isVisible());
        QCOMPARE(
            label(window, "lblStatus"), QStringLiteral("Importing the cards into Contacts..."));
        stopBy(window, how);
        QTRY_VERIFY(!window);
        QCOMPARE(messages(),
            QStringList { MessageTexts::text(MessageTexts::ImportCancelled)
                              .arg(QStringLiteral("Contacts")) });
        QCOMPARE(store()->recordCount(), qint64(2));
        QCOMPARE(caption(), QStringLiteral("Record 1 of 2"));
        QCOMPARE(text("txtFields0"), QStringLiteral("Alder & Finch"));
        QCOMPARE(namesAfterClosing(), (QStringList { "Alder & Finch", "Brooks, Marian" }));
    }

    // A file that cannot be read as cards: the reason in a message box, nothing written.
    void aFileThatCannotBeReadIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // null: no such file
        QTest::addColumn<QString>("reason"); // how the message begins
        QTest::newRow("binary")
            << "clients.xlsx" << QByteArray("PK\x03\x04\0\0\x14\0", 8)
            << MessageTexts::text(MessageTexts::ImportBinary).arg(QStringLiteral("clients.xlsx"));
        QTest::newRow("missing") << "gone.csv" << QByteArray()
                                 << MessageTexts::text(MessageTexts::ImportUnreadable)
                                        .arg(QStringLiteral("gone.csv"), QString())
                                        .section(QLatin1Char('('), 0, 0);
        QTest::newRow("a quote never closed")
            << "broken.csv" << QByteArray("Name,Phone\nAda,\"555\n")
            << MessageTexts::text(MessageTexts::ImportUnterminatedQuote)
                   .arg(QStringLiteral("broken.csv"), QStringLiteral("2"));
    }
    void aFileThatCannotBeReadIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString file = bytes.isNull() ? path(name) : write(name, bytes);
        QPointer<ImportWindow> window = openImport(file);
        QVERIFY(window);
        readToEnd(window);
        QTRY_VERIFY(!window);
        QCOMPARE(m_rt->messages.size(), 1);
        QVERIFY2(m_rt->messages.first().prompt.startsWith(reason),
            qPrintable(m_rt->messages.first().prompt));
        QCOMPARE(m_rt->messages.first().style, int(MsgCritical));
        QCOMPARE(namesAfterClosing(), (QStringList { "Alder & Finch", "Brooks, Marian" }));
    }

    // One import window at a time; a chooser cancelled opens none.
    void oneImportWindowAtATime()
    {
        action("mnuImport")->trigger();
        QCOMPARE(m_rt->fileCalls.size(), 1);
        QVERIFY(!m_window->findChild<ImportWindow *>());
        QPointer<ImportWindow> window = openImport(write(QStringLiteral("people.csv"), People));
        QVERIFY(window);
        m_rt->chooseNext(path(QStringLiteral("people.csv")));
        action("mnuImport")->trigger();
        QCOMPARE(m_rt->fileCalls.size(), 2);
        QCOMPARE(m_window->findChildren<ImportWindow *>().size(), 1);
    }

    // Export to either format, the extension from the filter when none was typed: the file
    // there, the owner's only, and the message.
    void theTableIsExported_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("begins");
        const QByteArray csv = "\xEF\xBB\xBFName,Phone,Fax,Notes,Last Update\r\n";
        QTest::newRow("CSV, no extension typed") << "cards" << 0 << "cards.csv" << csv;
        QTest::newRow("vCard, no extension typed")
            << "cards" << 1 << "cards.vcf" << QByteArray("BEGIN:VCARD\r\n");
        QTest::newRow("vCard by its name")
            << "cards.vcf" << 0 << "cards.vcf" << QByteArray("BEGIN:VCARD\r\n");
        QTest::newRow("CSV by its name") << "cards.txt" << 1 << "cards.txt" << csv;
    }
    void theTableIsExported()
    {
        QFETCH(QString, typed);
        QFETCH(int, filter);
        QFETCH(QString, written);
        QFETCH(QByteArray, begins);
        m_rt->chooseNext(path(typed), ExportProgress::filters().at(filter));
        action("mnuExport")->trigger();
        QCOMPARE(m_rt->fileCalls.size(), 1);
        const ScriptedRunTime::FileCall &call = m_rt->fileCalls.first();
        QCOMPARE(call.kind, FileChoice::Save);
        QCOMPARE(call.filters, (QStringList { "CSV (*.csv)", "vCard (*.vcf)" }));
        QCOMPARE(call.suggested, QStringLiteral("Contacts"));
        QPointer<ExportProgress> window = current<ExportProgress>();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(window->isModal());
        QTRY_VERIFY(!window);
        QCOMPARE(messages(),
            QStringList { MessageTexts::text(MessageTexts::ExportDone)
                              .arg(QStringLiteral("Contacts"), written, QStringLiteral("2")) });
        QFile file(path(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(bytes.startsWith(begins), bytes.constData());
        QVERIFY(bytes.contains("Alder & Finch"));
        QVERIFY(bytes.contains("Brooks"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path(written)).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QCOMPARE(QDir(m_files.path()).entryList(QDir::Files), QStringList { written });
    }

    // Cancel in the middle of an export: a file already at the target is as it was, nothing
    // else is left beside it, and nothing is said.
    void cancellingAnExportLeavesTheFileThere_data()
    {
        QTest::addColumn<QString>("how");
        addStopRows();
    }
    void cancellingAnExportLeavesTheFileThere()
    {
        QFETCH(QString, how);
        QPointer<ImportWindow> import = openImport(
            write(QStringLiteral("many.csv"), manyCards(3 * CardImport::CardsPerBatch)));
        readToEnd(import);
        import->startImport();
        QVERIFY(runToEnd(import));
        QTRY_VERIFY(!import);
        QFile::remove(path(QStringLiteral("many.csv")));
        m_rt->messages.clear();

        const QString target = write(QStringLiteral("cards.csv"), "what was there\n");
        m_rt->chooseNext(target);
        action("mnuExport")->trigger();
        QPointer<ExportProgress> window = current<ExportProgress>();
        QVERIFY(window);
        hold(window);
        window->step(0);
        window->step(0);
        QVERIFY(!window->isOver());
        stopBy(window, how);
        QVERIFY(window->isOver());
        QTRY_VERIFY(!window);
        QVERIFY(m_rt->messages.isEmpty());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("what was there\n"));
        QCOMPARE(QDir(m_files.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList { "cards.csv" });
    }

    // With no table open (the card file could not be opened), both entries say so with the
    // store's text and ask for no file.
    void withNoTableOpenBothEntriesSaySo()
    {
        closeWindow();
        QTemporaryDir empty;
        ScriptedRunTime runTime;
        runTime.folder = empty.path();
        Forms::instance().define(FormName::frmKE_VORNS, [] { return new MainWindow; });
        auto *window = static_cast<MainWindow *>(Forms::instance().show(FormName::frmKE_VORNS));
        QVERIFY(window);
        QTRY_VERIFY(!runTime.messages.isEmpty());
        QVERIFY(!window->store()->hasRecordSet());
        runTime.messages.clear();
        runTime.chooseNext(write(QStringLiteral("people.csv"), People));
        for (const char *name : { "mnuImport", "mnuExport" }) {
            controlOf<QAction>(window, QLatin1String(name))->trigger();
            QCOMPARE(runTime.messages.size(), 1);
            QCOMPARE(runTime.messages.takeFirst().prompt,
                RecordStore::errorText(RecordStore::ErrNotOpen));
        }
        QVERIFY(runTime.fileCalls.isEmpty());
        QVERIFY(!window->findChild<ImportWindow *>());
        QVERIFY(!window->findChild<ExportProgress *>());
        Forms::instance().reset();
    }

    // Every control of both windows says what it is, as a screen reader reads it; the windows
    // carry the program's names and captions.
    void everyControlHasAnAccessibleName()
    {
        QPointer<ImportWindow> first = openImport(write(QStringLiteral("people.csv"), People));
        readToEnd(first);
        first->startImport();
        QVERIFY(runToEnd(first));
        QPointer<ImportWindow> window = openImport(path(QStringLiteral("people.csv")));
        readToEnd(window);
        QCOMPARE(window->objectName(), QStringLiteral("frmImport"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Import Cards"));
        const QList<QPair<const char *, QString>> named { { "cboName", "Name" },
            { "cboPhone", "Phone" }, { "cboFax", "Fax" }, { "cboNotes", "Notes" },
            { "lstCards", "First cards of the file" },
            { "chkSkip", "Skip the 3 cards already here" }, { "cmdImport", "Import" },
            { "cmdCancel", "Cancel" } };
        for (const auto &[name, accessible] : named)
            QCOMPARE(in<QWidget>(window, name)->accessibleName(), accessible);
        // Each drop-down is read with the caption above it.
        for (const char *name : { "lblName", "lblPhone", "lblFax", "lblNotes" })
            QVERIFY(qobject_cast<QComboBox *>(in<QLabel>(window, name)->buddy()));
        QCOMPARE(in<QPushButton>(window, "cmdImport")->text(), QStringLiteral("&Import"));
        QCOMPARE(in<QPushButton>(window, "cmdCancel")->text(), QStringLiteral("Cancel"));
        checkEveryControlIsNamed(window);
        window->cancel();

        m_rt->chooseNext(path(QStringLiteral("cards.csv")));
        action("mnuExport")->trigger();
        QPointer<ExportProgress> exporting = current<ExportProgress>();
        QVERIFY(exporting);
        hold(exporting);
        QCOMPARE(exporting->objectName(), QStringLiteral("frmExport"));
        QCOMPARE(exporting->windowTitle(), QStringLiteral("Export Cards"));
        checkEveryControlIsNamed(exporting);
        exporting->cancel();
    }

    // Enter presses Import only when it holds the focus.
    void enterImportsOnlyFromTheImportButton()
    {
        QPointer<ImportWindow> window = openImport(write(QStringLiteral("people.csv"), People));
        readToEnd(window);
        for (const char *name : { "lstCards", "cboName", "cboNotes" }) {
            QWidget *control = in<QWidget>(window, name);
            control->setFocus();
            QTest::keyClick(control, Qt::Key_Return);
            QTest::keyClick(control, Qt::Key_Enter);
            QCOMPARE(window->import()->stage(), CardImport::Stage::Ready);
        }
        auto *import = in<QPushButton>(window, "cmdImport");
        import->setFocus();
        QTest::keyClick(import, Qt::Key_Return);
        QCOMPARE(window->import()->stage(), CardImport::Stage::Importing);
        QVERIFY(runToEnd(window));
        QCOMPARE(store()->recordCount(), qint64(5));
    }
};

QTEST_MAIN(TestImportWindow)
#include "tst_importwindow.moc"
