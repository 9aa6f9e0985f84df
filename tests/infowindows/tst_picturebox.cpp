/*
 * Checks how the picture box measures and prints text in a scale set by the user, and how its
 * AutoRedraw mode keeps the printed text in an image. Printing moves the current position in both
 * modes, but only with AutoRedraw is there an image to look at; hasInk() searches it for a pixel
 * unlike the background.
 */
#include "PictureBox.h"

#include <QFontMetricsF>
#include <QTest>

namespace {
bool hasInk(const QImage &image, const QColor &ground)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) != ground)
                return true;
        }
    }
    return false;
}
} // namespace

class TestPictureBox : public QObject
{
    Q_OBJECT
private slots:
    void widthsAndLinesAreInTheUserScale_data()
    {
        QTest::addColumn<double>("scaleWidth");
        QTest::addColumn<double>("scaleHeight");
        // With a scale of 1 by 1 on a box of 200 by 100 pixels, text 50 pixels wide measures 50 *
        // 1 / 200 = 0.25; with the second scale a unit is a pixel and it measures 50.
        QTest::newRow("one unit across and down") << 1.0 << 1.0;
        QTest::newRow("pixels") << 200.0 << 100.0;
    }
    void widthsAndLinesAreInTheUserScale()
    {
        QFETCH(double, scaleWidth);
        QFETCH(double, scaleHeight);
        PictureBox box;
        box.resize(200, 100);
        box.setScale(0, 0, scaleWidth, scaleHeight);
        const QString text = QStringLiteral("ORVANEL");
        const QFontMetricsF metrics(box.font());
        QVERIFY(
            qFuzzyCompare(box.textWidth(text), metrics.horizontalAdvance(text) * scaleWidth / 200));
        // Blanks count in the width.
        QVERIFY(box.textWidth(QStringLiteral("   ")) > 0);
        box.setCurrentX(0.5 * scaleWidth);
        box.print(text);
        QCOMPARE(box.currentX(), 0.0);
        QVERIFY(qFuzzyCompare(box.currentY(), metrics.height() * scaleHeight / 100));
    }

    void autoRedrawKeepsWhatIsPrintedWhileHidden()
    {
        PictureBox box;
        box.resize(200, 100);
        box.hide();
        box.setAutoRedraw(true);
        // Read while the image is still empty; after printing, this pixel could belong to a
        // letter.
        const QColor ground = box.image().pixelColor(0, 0);
        QVERIFY(!hasInk(box.image(), ground));
        box.print(QStringLiteral("Trovask"));
        QVERIFY(hasInk(box.image(), ground));
        // The kept image is what the box shows.
        box.show();
        // Converted to the kept image's format so that equal colours also compare as equal.
        QVERIFY(hasInk(box.grab().toImage().convertToFormat(box.image().format()), ground));

        box.setCurrentX(0.3);
        box.cls();
        QVERIFY(!hasInk(box.image(), ground));
        QCOMPARE(box.currentX(), 0.0);
        QCOMPARE(box.currentY(), 0.0);
    }

    void withoutAutoRedrawOnlyThePositionMoves()
    {
        PictureBox box;
        box.resize(200, 100);
        box.print(QStringLiteral("Trovask"));
        QVERIFY(box.image().isNull());
        QVERIFY(box.currentY() > 0);
    }
};

QTEST_MAIN(TestPictureBox)
#include "tst_picturebox.moc"
