/*
 * Renders a ThreeDPanel off screen or queries it directly, and checks its bevel colours, caption
 * fitting, accessible name and focus policy. The bevel test is driven by a data table whose rows
 * hold a bevel kind and the palette roles it should produce; the other tests each build their own
 * panel. No panel is shown, so nothing depends on a window being exposed.
 */
#include "ThreeDPanel.h"

#include <QImage>
#include <QTest>

class TestThreeDPanel : public QObject
{
    Q_OBJECT
private slots:
    void theBevelsAreDrawnByKind_data()
    {
        QTest::addColumn<int>("outer");
        QTest::addColumn<int>("topLeft"); // palette role expected at the top-left edge
        QTest::addColumn<int>("bottomRight");
        // With no outer bevel the border starts at the outermost pixel, so the face colour is
        // expected there. The inner bevel keeps its default but lies 3 pixels further in, away
        // from the sampled points.
        QTest::newRow("flat") << int(ThreeDPanel::None) << int(QPalette::Button)
                              << int(QPalette::Button);
        QTest::newRow("sunken") << int(ThreeDPanel::Inset) << int(QPalette::Dark)
                                << int(QPalette::Light);
        QTest::newRow("raised") << int(ThreeDPanel::Raised) << int(QPalette::Light)
                                << int(QPalette::Dark);
    }
    void theBevelsAreDrawnByKind()
    {
        QFETCH(int, outer);
        QFETCH(int, topLeft);
        QFETCH(int, bottomRight);
        ThreeDPanel panel;
        QPalette palette = panel.palette();
        // Three clearly different colours, so that a mixed-up role cannot pass by chance under
        // some platform palette.
        palette.setColor(QPalette::Button, Qt::gray);
        palette.setColor(QPalette::Light, Qt::white);
        palette.setColor(QPalette::Dark, Qt::black);
        panel.setPalette(palette);
        panel.setBevelOuter(ThreeDPanel::Bevel(outer));
        panel.resize(40, 20);
        const QImage image = panel.grab().toImage();
        const QColor expectTopLeft = palette.color(QPalette::ColorRole(topLeft));
        const QColor expectBottomRight = palette.color(QPalette::ColorRole(bottomRight));
        // The middle of each side is sampled, not the corners, because the top-right and
        // bottom-left corners are shared by both colours.
        QCOMPARE(image.pixelColor(20, 0), expectTopLeft);
        QCOMPARE(image.pixelColor(0, 10), expectTopLeft);
        QCOMPARE(image.pixelColor(20, 19), expectBottomRight);
        QCOMPARE(image.pixelColor(39, 10), expectBottomRight);
    }

    void aWordWiderThanThePanelGetsASmallerFontNotClipped()
    {
        ThreeDPanel panel;
        QFont font = panel.font();
        font.setPointSizeF(12);
        font.setBold(true);
        panel.setFont(font);
        panel.resize(90, 40);
        // No blank to wrap at, and the default bevels and border leave 80 of the 90 pixels, so
        // shrinking is the way to fit.
        panel.setCaption(QStringLiteral("Washington,D.C."));
        QFont used;
        const QList<ThreeDPanel::Line> lines = panel.captionLines(&used);
        QCOMPARE(lines.size(), 1);
        QVERIFY(used.pointSizeF() < font.pointSizeF());
        QVERIFY(QRectF(panel.captionRect()).contains(lines.first().rect));
    }

    void theCaptionNamesThePanelForAssistiveTools()
    {
        ThreeDPanel panel;
        panel.setCaption(QStringLiteral("Railroad Employees"));
        QCOMPARE(panel.accessibleName(), QStringLiteral("Railroad Employees"));
        panel.setCaption(QString());
        QCOMPARE(panel.accessibleName(), QString());
    }

    void itNeverTakesTheFocus() { QCOMPARE(ThreeDPanel().focusPolicy(), Qt::NoFocus); }
};

QTEST_MAIN(TestThreeDPanel)
#include "tst_threedpanel.moc"
