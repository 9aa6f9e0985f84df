/*
 * Tests the picture window and its tie to the About box. A double click on the About box's name
 * panel hides the box, which stays loaded, and shows the picture; closing the picture unloads
 * both. Most tests follow that path with a scripted run time, whose modal show returns at once.
 * The last one uses the real wait, where show() comes back only when the box is hidden or
 * unloaded. Both forms are defined in init() because one opens the other through the registry.
 */
#include "AboutForm.h"
#include "Forms.h"
#include "PictureBox.h"
#include "QtRunTime.h"
#include "ScriptedRunTime.h"
#include "ThreeDPanel.h"
#include "Twips.h"
#include "VexForm.h"

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {
const FormName About = FormName::frmAbout;
const FormName Vex = FormName::frmVex;

void doubleClickNamePanel(QWidget *about)
{
    auto *panel = about->findChild<ThreeDPanel *>(QStringLiteral("SSPanel1"));
    QVERIFY(panel);
    QTest::mouseDClick(panel, Qt::LeftButton);
}
} // namespace

class TestVexForm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { Twips::setDpi(96); }
    void cleanupTestCase() { Twips::setDpi(0); }
    void init()
    {
        Forms &forms = Forms::instance();
        forms.reset();
        forms.define(About, [] { return new AboutForm; });
        forms.define(Vex, [] { return new VexForm; });
    }
    void cleanup() { Forms::instance().reset(); }

    void thePictureIsLargerThanTheWindowAndShownFromItsCorner()
    {
        ScriptedRunTime runTime;
        QWidget *vex = Forms::instance().show(Vex);
        QVERIFY(vex->windowTitle().endsWith(QStringLiteral("  -  Fanatasy Agent")));
        QVERIFY(vex->windowTitle().size() > QStringLiteral("  -  Fanatasy Agent").size());
        QCOMPARE(vex->geometry(), Twips::rect(2385, 1770, 4215, 5865));
        QCOMPARE(vex->minimumSize(), vex->maximumSize());
        auto *picture = vex->findChild<QLabel *>(QStringLiteral("Picture1"));
        QVERIFY(picture);
        QCOMPARE(picture->geometry(), Twips::rect(0, 0, 5775, 6615));
        // At 96 dpi the picture is 385 by 441 pixels and the window 281 by 391, so the right and
        // lower parts are cut off.
        QVERIFY(picture->width() > vex->width() && picture->height() > vex->height());
        QCOMPARE(picture->alignment(), Qt::AlignLeft | Qt::AlignTop);
        const QImage image = picture->pixmap().toImage();
        QVERIFY(image.width() > vex->width() && image.height() > vex->height());
        // Two pixels that differ rule out a picture of one flat colour.
        QVERIFY(image.pixelColor(5, 5) != image.pixelColor(200, 200));
    }

    void theNamePanelSwapsTheModalAboutBoxForThePicture()
    {
        ScriptedRunTime runTime;
        Forms &forms = Forms::instance();
        QWidget *about = forms.show(About, Modal);
        QCOMPARE(runTime.modalShows, 1);
        QVERIFY(about->isVisible());
        QCOMPARE(about->windowModality(), Qt::ApplicationModal);

        doubleClickNamePanel(about);
        // Still in the registry and the same object: the double click hides the box and does not
        // unload it.
        QCOMPARE(forms.form(About), about);
        QVERIFY(!about->isVisible());
        QWidget *vex = forms.form(Vex);
        QVERIFY(vex && vex->isVisible());

        // Help / About again: the hidden box comes back without Load, then gives way again to
        // the same picture window.
        QCOMPARE(forms.show(About, Modal), about);
        QVERIFY(about->isVisible());
        doubleClickNamePanel(about);
        QCOMPARE(forms.form(Vex), vex);
        QVERIFY(!about->isVisible());

        QPointer<QWidget> aboutGuard(about);
        QPointer<QWidget> vexGuard(vex);
        vex->close();
        QVERIFY(!forms.isLoaded(Vex));
        // The hidden box goes along with the picture; left loaded, it would come back with its
        // scrolled credits instead of starting anew.
        QVERIFY(!forms.isLoaded(About));
        QTRY_VERIFY(aboutGuard.isNull() && vexGuard.isNull());

        auto *fresh = qobject_cast<AboutForm *>(forms.show(About, Modal));
        QVERIFY(fresh);
        QCOMPARE(fresh->scaleMode(), int(AboutForm::ScaleInches));
        QCOMPARE(
            fresh->findChild<PictureBox *>(QStringLiteral("ScrollPict"))->y(), fresh->height());
    }

    void closingThePictureAfterTheAboutBoxWentLeavesNothingLoaded()
    {
        ScriptedRunTime runTime;
        Forms &forms = Forms::instance();
        QWidget *about = forms.show(About, Modal);
        doubleClickNamePanel(about);
        // Here the box is on the screen again and then unloaded by itself, so closing the picture
        // has to cope with an About box that is already gone.
        forms.show(About, Modal);
        forms.unload(About);
        QWidget *vex = forms.form(Vex);
        QVERIFY(vex && vex->isVisible());
        vex->close();
        QVERIFY(!forms.isLoaded(Vex));
        QVERIFY(!forms.isLoaded(About));
    }

    void theRealModalWaitEndsWhenThePictureTakesOver()
    {
        RunTime::setCurrent(nullptr);
        Forms &forms = Forms::instance();
        bool clicked = false;
        // Queued before show(), because nothing after that call runs until the wait ends. It fires
        // inside the wait's own event loop.
        QTimer::singleShot(0, this, [&] {
            if (QWidget *about = forms.form(About)) {
                doubleClickNamePanel(about);
                clicked = true;
            }
        });
        // Should the wait not end, this ends it, so that the test fails instead of hanging.
        QTimer safety;
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, this, [&] { forms.unload(About); });
        safety.start(10000);
        QWidget *about = forms.show(About, Modal);
        QVERIFY(clicked);
        QVERIFY(about);
        // The safety timer would have unloaded the box, so its still being loaded shows that
        // hiding it ended the wait.
        QVERIFY(forms.isLoaded(About));
        QVERIFY(!about->isVisible());
        QVERIFY(forms.form(Vex) && forms.form(Vex)->isVisible());
    }
};

QTEST_MAIN(TestVexForm)
#include "tst_vexform.moc"
