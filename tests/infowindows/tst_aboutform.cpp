/*
 * Drives the About box through the form registry and checks its credits: their text, where they
 * start, how a tick raises them and where they come to rest. init() gives each test a freshly
 * defined form and a new scripted run time, and cleanup() takes both down. Most tests go through
 * showAbout(), which fills the member pointers and slows the timer, and then call tick()
 * themselves; the last test leaves the timer at its own speed. The member pointers belong to the
 * box shown last, so they hold only until it is unloaded.
 */
#include "AboutForm.h"
#include "FirmDetails.h"
#include "Forms.h"
#include "PictureBox.h"
#include "PriceListForm.h"
#include "ScriptedRunTime.h"
#include "ThreeDPanel.h"
#include "Twips.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {
const FormName Name = FormName::frmAbout;

// Columns of the image's rows [top, bottom) that hold anything but the background.
QPair<int, int> inkSpan(const QImage &image, int top, int bottom, int width)
{
    // The lower right pixel stands for the background, so that corner has to be free of text.
    const QRgb ground = image.pixel(image.width() - 1, image.height() - 1);
    int first = -1;
    int last = -1;
    for (int x = 0; x < width; ++x) {
        for (int y = top; y < bottom; ++y) {
            if (image.pixel(x, y) != ground) {
                // One inked pixel is enough for a column. first is set once and last moves on with
                // each inked column: ink in columns 12 to 30 gives { 12, 30 }, and no ink leaves
                // both at -1.
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return { first, last };
}
} // namespace

class TestAboutForm : public QObject
{
    Q_OBJECT
private:
    ScriptedRunTime *m_runTime = nullptr;
    AboutForm *m_about = nullptr;
    PictureBox *m_credits = nullptr;
    QTimer *m_timer = nullptr;

    // Shows the About box as Help / About does, with its timer held back so that only the
    // test's own calls step the credits.
    void showAbout()
    {
        m_about = qobject_cast<AboutForm *>(Forms::instance().show(Name, Modal));
        QVERIFY(m_about);
        m_credits = m_about->findChild<PictureBox *>(QStringLiteral("ScrollPict"));
        m_timer = m_about->findChild<QTimer *>(QStringLiteral("Timer1"));
        QVERIFY(m_credits && m_timer);
        QCOMPARE(m_timer->interval(), 1);
        QVERIFY(m_timer->isActive());
        // Slowed to a day rather than stopped, because isActive() is how the tests see whether the
        // form has ended the scrolling. The stored interval is checked before it is overwritten
        // here.
        m_timer->setInterval(24 * 3600 * 1000);
    }
    int ticksUntilRest()
    {
        // Counts only ticks that move the picture. The tick that stops the timer leaves it where
        // it is, so that one is not in the result.
        int moves = 0;
        for (int guard = 0; guard < 1000 && m_timer->isActive(); ++guard) {
            const int top = m_credits->y();
            m_about->tick();
            if (m_credits->y() != top)
                ++moves;
        }
        return moves;
    }
    int lowerEdge() const { return m_credits->y() + m_credits->height(); }

private slots:
    // At 96 dpi a pixel is 15 twips, so the stored sizes have exact pixel values, such as 3345 /
    // 15 = 223.
    void initTestCase() { Twips::setDpi(96); }
    void cleanupTestCase() { Twips::setDpi(0); }
    void init()
    {
        Forms::instance().reset();
        Forms::instance().define(Name, [] { return new AboutForm; });
        m_runTime = new ScriptedRunTime;
    }
    void cleanup()
    {
        // The forms are dropped while the run time still exists, so whatever they do on unloading
        // does not meet a deleted object.
        Forms::instance().reset();
        delete m_runTime;
        m_runTime = nullptr;
    }

    void theCreditsAreTheFourteenLines()
    {
        const QStringList credits = AboutForm::credits();
        QCOMPARE(credits.size(), 14);
        QCOMPARE(credits.at(0), QStringLiteral("Trovask v1.0 beta"));
        QCOMPARE(credits.at(3), QString());
        QCOMPARE(credits.at(4), QStringLiteral("ORVANEL"));
        QCOMPARE(credits.at(5), QStringLiteral("Private Investigations"));
        QCOMPARE(credits.at(6), FirmDetails::cityState());
        QCOMPARE(credits.at(7), QStringLiteral("   "));
        QCOMPARE(credits.at(8), QStringLiteral("Visit us on the World Wide Web"));
        QCOMPARE(credits.at(9), QStringLiteral("www.orvanel.example"));
        QCOMPARE(credits.at(10), QStringLiteral("   "));
        QCOMPARE(credits.at(11),
            FirmDetails::voicePager() + QStringLiteral("   Fax ") + FirmDetails::fax());
        QVERIFY(credits.at(12).startsWith(QStringLiteral("e-mail: ")));
        QVERIFY(credits.at(12).endsWith(QStringLiteral("@orvanel.example")));
        QCOMPARE(credits.at(13), QStringLiteral("  "));
        // These are line numbers counted from 1, hence line - 1. The lines left out are 1,
        // compared in full above, and the blank ones 4, 8, 11 and 14.
        for (int line : { 2, 3, 5, 6, 7, 9, 10, 12, 13 })
            QVERIFY2(!credits.at(line - 1).trimmed().isEmpty(), qPrintable(QString::number(line)));
    }

    void theCreditsGiveThePriceListsNumbers()
    {
        const QStringList prices = PriceListForm::priceListText().split(QStringLiteral("\r\n"));
        const QString voice = prices.at(22).mid(QStringLiteral("Voice Mail / Pager ").size());
        const QString fax = prices.at(23).mid(QStringLiteral("Fax ").size());
        QCOMPARE(AboutForm::credits().at(11), voice + QStringLiteral("   Fax ") + fax);
    }

    void theBoxHasNoControlBoxAndASizableBorder()
    {
        showAbout();
        QCOMPARE(m_about->windowTitle(), QStringLiteral("Trovask v1.0 "));
        QCOMPARE(m_about->geometry(), Twips::rect(735, 1575, 7995, 3345));
        const Qt::WindowFlags flags = m_about->windowFlags();
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(!(flags & Qt::WindowSystemMenuHint));
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
        QVERIFY(m_about->minimumSize() != m_about->maximumSize());
        auto *panel = m_about->findChild<ThreeDPanel *>(QStringLiteral("SSPanel1"));
        QCOMPARE(panel->caption(), QStringLiteral("ORVANEL"));
        QCOMPARE(
            m_about->findChild<QLabel *>(QStringLiteral("Label1"))->text(), FirmDetails::licence());
        QCOMPARE(m_about->findChild<QPushButton *>(QStringLiteral("Command1"))->text(),
            QStringLiteral("&Ok"));
        for (const char *name : { "ScrollPict", "Command1", "SSPanel1", "Label1" }) {
            QVERIFY2(
                !m_about->findChild<QWidget *>(QLatin1String(name))->accessibleName().isEmpty(),
                name);
        }
    }

    void loadPrintsTheCreditsBelowTheVisibleArea()
    {
        showAbout();
        QCOMPARE(m_runTime->modalShows, 1);
        QCOMPARE(m_about->windowModality(), Qt::ApplicationModal);
        QCOMPARE(m_about->scaleMode(), int(AboutForm::ScaleInches));
        QVERIFY(m_credits->autoRedraw());
        QVERIFY(!m_credits->isHidden());
        // The top edge lies on the inner area's lower edge: nothing of the credits shows.
        QCOMPARE(m_credits->y(), m_about->height());
        // 3345 twips are 223 pixels at 96 dpi. The box covers rows 0 to 222, so a picture whose
        // top is at 223 has no row in common with it.
        QCOMPARE(m_credits->y(), Twips::toPixels(3345));
        QVERIFY(!m_about->rect().intersects(m_credits->geometry()));
        // Fourteen lines printed from the top, into the image kept while the box was hidden.
        QCOMPARE(m_credits->currentX(), 0.0);
        QVERIFY(qAbs(m_credits->currentY() - 14 * m_credits->textHeight()) < 1e-9);
        const QImage image = m_credits->image();
        QVERIFY(inkSpan(image, 0, image.height(), image.width()).first >= 0);
    }

    void theFirstTickSwitchesToPixelsAndRaisesTheCreditsTenPixels()
    {
        showAbout();
        const int start = m_credits->y();
        m_about->tick();
        QCOMPARE(m_about->scaleMode(), int(AboutForm::ScalePixels));
        QCOMPARE(m_credits->y(), start - 10);
        QVERIFY(m_timer->isActive());
    }

    void theCreditsComeToRestWithTheirLowerEdgeAt230Pixels()
    {
        showAbout();
        const int start = lowerEdge();
        const int moves = ticksUntilRest();
        QVERIFY(!m_timer->isActive());
        // A move happens only from a lower edge above 230 and takes 10 pixels, so the last one
        // ends between 221 and 230, whatever the start.
        QVERIFY(lowerEdge() > 220 && lowerEdge() <= 230);
        QCOMPARE(moves, (start - lowerEdge()) / 10);
        // With the stored sizes the last tick finds the lower edge at exactly 230.
        QCOMPARE(lowerEdge(), 230);
    }

    void oneTickAtTheRestLine_data()
    {
        QTest::addColumn<int>("edge");
        QTest::addColumn<int>("moved");
        QTest::addColumn<bool>("running");
        // The rows lie on both sides of the limit: 231 is still above it and goes to 221, while
        // 230 and 229 only stop the timer.
        QTest::newRow("231 pixels still moves up") << 231 << 10 << true;
        QTest::newRow("exactly 230 pixels stops without moving") << 230 << 0 << false;
        QTest::newRow("229 pixels stops without moving") << 229 << 0 << false;
    }
    void oneTickAtTheRestLine()
    {
        QFETCH(int, edge);
        QFETCH(int, moved);
        QFETCH(bool, running);
        showAbout();
        m_credits->move(m_credits->x(), edge - m_credits->height());
        m_about->tick();
        QCOMPARE(lowerEdge(), edge - moved);
        QCOMPARE(m_timer->isActive(), running);
    }

    void resizingTheBoxDoesNotMoveTheRestLine()
    {
        showAbout();
        // A rest line worked out from the box's height would now lie 300 pixels lower; the same
        // band as before shows that it is a fixed number.
        m_about->resize(m_about->width() + 300, m_about->height() + 300);
        ticksUntilRest();
        QVERIFY(lowerEdge() > 220 && lowerEdge() <= 230);
    }

    void aLineIsCentredAndOneWiderThanTheBoxStartsLeftOfIt()
    {
        showAbout();
        m_credits->cls();
        // The picture's scale is one unit high, so the text height is a fraction of it, and that
        // fraction times the pixel height gives pixels.
        const int lineHeight = qRound(m_credits->textHeight() * m_credits->height());
        const int width = m_credits->width();

        m_about->printCentred(QStringLiteral("ORVANEL"));
        const auto narrow = inkSpan(m_credits->image(), 0, lineHeight, width);
        QVERIFY(narrow.first > 0);
        // Compares the left and right margins. In a box 300 wide, ink from 100 to 199 leaves 100
        // on the left and 300 - 1 - 199 = 100 on the right; a difference of 2 pixels is allowed.
        QVERIFY(qAbs(narrow.first - (width - 1 - narrow.second)) <= 2);

        // Ends far outside the box, a mark in the middle: centred, only the mark shows.
        const QString blanks(100, QLatin1Char(' '));
        const QString wide
            = QStringLiteral("W") + blanks + QStringLiteral("|") + blanks + QStringLiteral("W");
        // Above 1 means wider than the whole box, so centring needs a negative start. Were the
        // start held at 0, the left W would show and the mark would be off the middle.
        QVERIFY(m_credits->textWidth(wide) > 1);
        m_about->printCentred(wide);
        const auto middle = inkSpan(m_credits->image(), lineHeight, 2 * lineHeight, width);
        QVERIFY(middle.first >= 0);
        QVERIFY2(qAbs(middle.first - width / 2) <= 3 && qAbs(middle.second - width / 2) <= 3,
            qPrintable(QStringLiteral("ink from %1 to %2 in a box %3 wide")
                           .arg(middle.first)
                           .arg(middle.second)
                           .arg(width)));
        QCOMPARE(m_credits->currentX(), 0.0);
    }

    void okUnloadsAndTheNextShowStartsAfresh()
    {
        showAbout();
        m_about->tick();
        QPointer<AboutForm> first(m_about);
        QTest::mouseClick(
            m_about->findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
        // The form leaves the registry within the click, but the object is deleted later from the
        // event loop, so the pointer below is polled.
        QVERIFY(!Forms::instance().isLoaded(Name));
        QTRY_VERIFY(first.isNull());

        showAbout();
        QCOMPARE(m_about->scaleMode(), int(AboutForm::ScaleInches));
        QCOMPARE(m_credits->y(), m_about->height());
    }

    void hidingAndShowingAgainKeepsTheCreditsWhereTheyAre()
    {
        showAbout();
        AboutForm *first = m_about;
        m_about->tick();
        m_about->tick();
        const int top = m_credits->y();
        Forms::instance().hide(Name);
        QVERIFY(Forms::instance().isLoaded(Name));

        // Showing a hidden but loaded form returns the same object without loading it again, so
        // the position after two ticks, 20 pixels up, and the pixel scale both survive.
        QCOMPARE(Forms::instance().show(Name, Modal), first);
        QVERIFY(first->isVisible());
        QCOMPARE(m_credits->y(), top);
        QCOMPARE(first->scaleMode(), int(AboutForm::ScalePixels));
        QCOMPARE(m_runTime->modalShows, 2);
    }

    void theRealTimerScrollsTheCreditsToRest()
    {
        auto *about = qobject_cast<AboutForm *>(Forms::instance().show(Name, Modal));
        auto *credits = about->findChild<PictureBox *>(QStringLiteral("ScrollPict"));
        auto *timer = about->findChild<QTimer *>(QStringLiteral("Timer1"));
        QTRY_VERIFY(!timer->isActive());
        QCOMPARE(credits->y() + credits->height(), 230);
    }
};

QTEST_MAIN(TestAboutForm)
#include "tst_aboutform.moc"
