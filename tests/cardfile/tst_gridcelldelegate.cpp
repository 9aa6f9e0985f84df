/*
 * Paints single grid cells into off-screen images and judges the result by its pixels, and checks
 * which strings the delegate counts as simple. paintCell puts the cell at the left of a white
 * image, and hasInk then scans a range of columns, so a test can look at the cell and at the space
 * beside it separately.
 */
#include "GridCellDelegate.h"

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>

class TestGridCellDelegate : public QObject
{
    Q_OBJECT

    // Paints one cell of the given text into an image twice the cell's width, so that ink
    // spilling past the cell would show.
    static QImage paintCell(const QString &text, int cellWidth, bool selected = false)
    {
        QTableView view;
        QStandardItemModel model(1, 1);
        model.setData(model.index(0, 0), text);
        view.setModel(&model);
        GridCellDelegate delegate;
        QImage image(cellWidth * 2, 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.rect = QRect(0, 0, cellWidth, 20);
        // The view is never shown, so initFrom finds no active window and leaves State_Active out.
        // Setting it here makes the cell paint as in a focused window.
        option.state |= QStyle::State_Enabled | QStyle::State_Active;
        if (selected)
            option.state |= QStyle::State_Selected;
        delegate.paint(&painter, option, model.index(0, 0));
        return image;
    }
    // toX is exclusive, so the ranges 0 to 60 and 60 to 120 share no column. Any pixel that is not
    // pure white counts, a background fill included.
    static bool hasInk(const QImage &image, int fromX, int toX)
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = fromX; x < toX; ++x)
                if (image.pixelColor(x, y) != QColor(Qt::white))
                    return true;
        return false;
    }

private slots:
    void tellsTextThatNeedsNoShaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("simple");
        QTest::newRow("plain name") << "Alder & Finch" << true;
        QTest::newRow("accented Latin") << "Müller, Zoë" << true;
        QTest::newRow("Cyrillic") << "Мир" << true;
        QTest::newRow("combining mark") << "e\u0301" << false;
        QTest::newRow("Arabic") << "\u0633\u0644\u0627\u0645" << false;
        // This code point lies above U+FFFF, so the QString holds it as a surrogate pair.
        QTest::newRow("emoji") << "\U0001F600" << false;
        QTest::newRow("control character") << "a\tb" << false;
        QTest::newRow("empty") << "" << true;
    }
    void tellsTextThatNeedsNoShaping()
    {
        QFETCH(QString, text);
        QFETCH(bool, simple);
        QCOMPARE(GridCellDelegate::isSimpleText(text), simple);
    }

    void drawsTheTextInsideItsCell_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("fast path") << QStringLiteral("Castellane Records of Evanston Ltd");
        QTest::newRow("full layout") << QStringLiteral("e\u0301tude e\u0301tude e\u0301tude e\u0301tude");
    }
    void drawsTheTextInsideItsCell()
    {
        QFETCH(QString, text);
        const QImage image = paintCell(text, 60);
        // Checked first because a delegate that painted nothing would also pass the next check.
        QVERIFY(hasInk(image, 0, 60));
        QVERIFY2(!hasInk(image, 60, 120), "a long text must be cut at the cell's edge");
    }

    void aSelectedCellIsHighlighted()
    {
        const QImage image = paintCell(QStringLiteral("Brooks"), 60, true);
        // The pixel lies in the top right corner, away from the letters, so its colour comes from
        // the selection background.
        QVERIFY(image.pixelColor(58, 1) != QColor(Qt::white));
    }
};

QTEST_MAIN(TestGridCellDelegate)
#include "tst_gridcelldelegate.moc"
