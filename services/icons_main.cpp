// Build step: the program's icon as the desktop's icon theme wants it, from the very picture
// the windows carry: PNGs at the theme's sizes and an SVG, pixel for pixel.
//   trovask-icons DIR   writes DIR/<n>x<n>/apps/trovask.png and DIR/scalable/apps/trovask.svg
#include "ProgramIcon.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QTextStream>

namespace {
constexpr int Drawn = 32;

// One rectangle for each run of like pixels in a row, so that the SVG scales with crisp edges.
QByteArray svgOf(const QImage &image)
{
    QByteArray svg;
    QTextStream out(&svg);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << image.width() << "\" height=\""
        << image.height() << "\" viewBox=\"0 0 " << image.width() << ' ' << image.height()
        << "\" shape-rendering=\"crispEdges\">\n";
    for (int y = 0; y < image.height(); ++y) {
        int x = 0;
        while (x < image.width()) {
            const QRgb colour = image.pixel(x, y);
            int end = x + 1;
            while (end < image.width() && image.pixel(end, y) == colour)
                ++end;
            if (qAlpha(colour) != 0) {
                out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x
                    << "\" height=\"1\" fill=\"" << QColor(colour).name(QColor::HexRgb) << '"';
                if (qAlpha(colour) != 255)
                    out << " fill-opacity=\"" << qAlpha(colour) / 255.0 << '"';
                out << "/>\n";
            }
            x = end;
        }
    }
    out << "</svg>\n";
    out.flush();
    return svg;
}

bool write(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    if (args.size() != 2) {
        err << "usage: trovask-icons DIR\n";
        return 2;
    }
    const QDir dir(args.at(1));
    const QImage image
        = programIcon().pixmap(Drawn, Drawn).toImage().convertToFormat(QImage::Format_ARGB32);
    bool ok = write(dir.filePath(QStringLiteral("scalable/apps/trovask.svg")), svgOf(image));
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        // Whole multiples keep every pixel square; the small sizes are averaged down.
        const Qt::TransformationMode mode
            = size % Drawn == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
        const QImage scaled = image.scaled(size, size, Qt::IgnoreAspectRatio, mode);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            ok = scaled.save(&buffer, "PNG") && ok;
        }
        ok = write(dir.filePath(QStringLiteral("%1x%1/apps/trovask.png").arg(size)), png) && ok;
    }
    if (!ok) {
        err << "trovask-icons: could not write the icons into " << dir.path() << '\n';
        return 1;
    }
    return 0;
}
