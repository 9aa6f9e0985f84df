#include "DataControl.h"
#include "Desktop.h"
#include "MessageTexts.h"
#include "RecordCommands.h"
#include "RecordStore.h"
#include "ServerCardFile.h"
#include "ThrowawayCardFile.h"
#include "XInput.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// Message boxes as the program shows them, real windows of the X server, recorded as well.
// While a box shows, the program waits in the box's own event loop: the test's step for it
// (check it, read it as a screen reader does, answer it with keys) runs from there.
class RealMessagesRunTime : public DesktopRunTime
{
public:
    std::function<void()> whileShowing;
    bool showing = false;

    int msgBox(const QString &prompt, int style, const QString &title) override
    {
        messages.append({ prompt, style, title });
        std::function<void()> step = std::move(whileShowing);
        whileShowing = nullptr;
        QTimer::singleShot(0, [step, prompt] {
            if (step)
                step();
            else
                qWarning("a message nobody expected: %s", qPrintable(prompt));
        });
        showing = true;
        const int result = QtRunTime::own().msgBox(prompt, style, title);
        showing = false;
        return result;
    }
};

// The card window on an office's card file on a server, on a real desktop, with other users
// writing the same cards: the message windows of a save refused because another user changed
// the card, of a card another user deleted, and of a lost connection, answered with real keys
// through the X server, and what a screen reader reads of them.
class TestDesktopServer : public QObject
{
    Q_OBJECT

    XInput m_x;
    ThrowawayServer m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<RealMessagesRunTime> m_rt;
    MainWindow *m_window = nullptr;

    QString stored(const QString &query) const { return m_server.value(query); }
    QString phoneOf(const char *name) const
    {
        return stored(QStringLiteral("SELECT \"Phone\" FROM \"Contacts\" WHERE \"Name\"='%1'")
                          .arg(QLatin1String(name)));
    }
    QString text(const char *box) const
    {
        return m_window->findChild<QLineEdit *>(QLatin1String(box))->text();
    }
    QString caption() const { return m_window->findChild<DataControl *>()->caption(); }

    // The program's window on a card folder whose orvel1.server names the test's server.
    [[nodiscard]] bool openOnServer()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QFile file(m_folder->filePath(QLatin1String(ServerCardFile::FileName)));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(m_server.conninfo().toUtf8() + "\n");
        file.close();
        m_rt = std::make_unique<RealMessagesRunTime>();
        m_rt->folder = m_folder->path();
        m_window = openProgramWindow(*m_rt);
        return m_window
            && QTest::qWaitFor([this] { return caption() == QLatin1String("Record 1 of 2"); });
    }

    // Gives the box the keyboard focus and types at its end, key by key through the X server,
    // until it shows `typed`.
    void typeAtEnd(const char *box, const QString &keys, const QString &typed)
    {
        QWidget *widget = m_window->findChild<QLineEdit *>(QLatin1String(box));
        widget->setFocus(Qt::OtherFocusReason);
        QVERIFY(QTest::qWaitFor(
            [&] { return m_window->isActiveWindow() && QApplication::focusWidget() == widget; }));
        QVERIFY(m_x.keys(QStringLiteral("End ") + keys));
        QTRY_COMPARE(text(box), typed);
    }

    // What the next message window gets: `check` runs while it shows, on the box, and should
    // end with the keys that close it. A box still showing after that is closed (as No) so
    // that the test goes on, and the test fails.
    void onNextMessage(std::function<void(QMessageBox *)> check)
    {
        m_rt->whileShowing = [this, check] {
            QPointer<QMessageBox> box;
            // A real window: shown, put in front by the window manager, with the focus.
            const bool active = QTest::qWaitFor([&] {
                box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                return box && box->isVisible() && box->isActiveWindow()
                    && QApplication::focusWidget() && QApplication::focusWidget()->window() == box;
            });
            runCheck(active ? box.data() : nullptr, check);
            if (box && box->isVisible()
                && !QTest::qWaitFor([&] { return !box || !box->isVisible(); }, 3000)) {
                QTest::qFail("the message window stayed", __FILE__, __LINE__);
                box->reject();
            }
        };
    }
    void runCheck(QMessageBox *box, const std::function<void(QMessageBox *)> &check)
    {
        QVERIFY2(box, "no message window came up with the focus");
        check(box);
    }

    // Presses the chord in the card window and waits until the command and its message window
    // are done.
    void command(const QString &chord, int messagesAfter)
    {
        QVERIFY(m_x.key(chord));
        QVERIFY2(QTest::qWaitFor([&] {
            return m_rt->messages.size() == messagesAfter && !m_rt->showing
                && QApplication::activeWindow() == m_window;
        }),
            qPrintable(QStringLiteral("%1 messages").arg(m_rt->messages.size())));
    }

    // Reads the card window and the message window as a screen reader does: both named by
    // their titles, every button named, every line of the message read out.
    void readOut(const QString &name, QMessageBox *box)
    {
        QStringList lines = box->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QString report;
        const bool read = readByScreenReader(name,
            { QStringLiteral("frame=Trovask"), QStringLiteral("alert=Trovask") }, lines, &report);
        qInfo().noquote() << report;
        QVERIFY2(read, qPrintable(report));
    }

private slots:
    void initTestCase()
    {
        REQUIRE_DESKTOP();
        QVERIFY2(m_x.isOpen(), "the X server has no XTest extension");
        START_THROWAWAY_CARD_FILE(m_server);
    }

    void init() { QVERIFY(m_server.sql(twoContactsSql())); }

    void cleanup()
    {
        Forms::instance().reset();
        QTest::qWait(20);
        m_window = nullptr;
        m_rt.reset();
        m_folder.reset();
    }

    // Another user changed the card after it was shown: the save is refused in a message
    // window that Enter or Esc closes, the typed text stays, and Cancel then shows their
    // version.
    void aCardChangedByAnotherUser_data()
    {
        QTest::addColumn<QString>("closeKey");
        QTest::newRow("Enter") << QStringLiteral("Return");
        QTest::newRow("Esc") << QStringLiteral("Escape");
    }
    void aCardChangedByAnotherUser()
    {
        QFETCH(QString, closeKey);
        QVERIFY(openOnServer());
        QVERIFY(m_server.sql(
            QStringLiteral("UPDATE \"Contacts\" SET \"Phone\"='555-0999' WHERE \"Name\"='Alder'")));
        typeAtEnd("txtFields1", QStringLiteral("minus m i n e"), QStringLiteral("555-0101-mine"));
        onNextMessage([&](QMessageBox *box) {
            QCOMPARE(box->text(), RecordCommands::dataErrorText(RecordStore::ErrRecordChanged));
            QCOMPARE(text("txtFields1"), QStringLiteral("555-0101-mine"));
            readOut(QStringLiteral("changed-by-another-user"), box);
            QVERIFY(m_x.key(closeKey));
        });
        command(QStringLiteral("alt+u"), 1);
        QCOMPARE(text("txtFields1"), QStringLiteral("555-0101-mine"));
        QCOMPARE(phoneOf("Alder"), QStringLiteral("555-0999"));
        command(QStringLiteral("alt+c"), 1);
        QTRY_COMPARE(text("txtFields1"), QStringLiteral("555-0999"));
        QCOMPARE(text("txtFields0"), QStringLiteral("Alder"));
        QCOMPARE(caption(), QStringLiteral("Record 1 of 2"));
    }

    // Another user deleted the card: the question whether to store the typed text as a new
    // card, answered by keyboard; No is the default and Esc's answer, and keeps the text typed.
    void aCardDeletedByAnotherUser_data()
    {
        QTest::addColumn<QString>("answerKeys");
        QTest::addColumn<bool>("storeIt");
        QTest::newRow("Y: Yes") << QStringLiteral("y") << true;
        QTest::newRow("Tab to Yes, Enter") << QStringLiteral("shift+Tab Return") << true;
        QTest::newRow("Enter: No") << QStringLiteral("Return") << false;
        QTest::newRow("Esc: No") << QStringLiteral("Escape") << false;
    }
    void aCardDeletedByAnotherUser()
    {
        QFETCH(QString, answerKeys);
        QFETCH(bool, storeIt);
        QVERIFY(openOnServer());
        QVERIFY(m_server.sql(QStringLiteral("DELETE FROM \"Contacts\" WHERE \"Name\"='Alder'")));
        typeAtEnd("txtFields1", QStringLiteral("minus m i n e"), QStringLiteral("555-0101-mine"));
        onNextMessage([&](QMessageBox *box) {
            QCOMPARE(box->text(), MessageTexts::text(MessageTexts::StoreAsNewQuestion));
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            QCOMPARE(text("txtFields1"), QStringLiteral("555-0101-mine"));
            if (QTest::currentDataTag() == QLatin1String("Y: Yes"))
                readOut(QStringLiteral("deleted-by-another-user"), box);
            QVERIFY(m_x.keys(answerKeys));
        });
        command(QStringLiteral("alt+u"), 1);
        QCOMPARE(text("txtFields1"), QStringLiteral("555-0101-mine"));
        QCOMPARE(stored(QStringLiteral("SELECT count(*) FROM \"Contacts\""
                                       " WHERE \"Phone\"='555-0101-mine'")),
            storeIt ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(
            caption(), storeIt ? QStringLiteral("Record 2 of 2") : QStringLiteral("Record 1 of 2"));
    }

    // The connection is cut while the user types: the data error report with the reason, the
    // typed text stays, and the next save connects again and stores it.
    void aLostConnection()
    {
        QVERIFY(openOnServer());
        typeAtEnd(
            "txtFields1", QStringLiteral("minus t y p e d"), QStringLiteral("555-0101-typed"));
        QVERIFY(m_server.sql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                            " WHERE application_name = 'trovask'")));
        const QString withReason
            = MessageTexts::text(MessageTexts::WithReason)
                  .arg(RecordCommands::dataErrorText(RecordStore::ErrServerUnreachable), QString());
        onNextMessage([&](QMessageBox *box) {
            QVERIFY2(box->text().startsWith(withReason), qPrintable(box->text()));
            QVERIFY2(box->text().size() > withReason.size() + 10, qPrintable(box->text()));
            QCOMPARE(text("txtFields1"), QStringLiteral("555-0101-typed"));
            readOut(QStringLiteral("lost-connection"), box);
            QVERIFY(m_x.key(QStringLiteral("Return")));
        });
        command(QStringLiteral("alt+u"), 1);
        QCOMPARE(text("txtFields1"), QStringLiteral("555-0101-typed"));
        // The next save connects again and stores it, without a message.
        QVERIFY(m_x.key(QStringLiteral("alt+u")));
        QTRY_COMPARE(phoneOf("Alder"), QStringLiteral("555-0101-typed"));
        QCOMPARE(m_rt->messages.size(), 1);
        QCOMPARE(text("txtFields1"), QStringLiteral("555-0101-typed"));
    }
};

QTEST_MAIN(TestDesktopServer)
#include "tst_desktopserver.moc"
