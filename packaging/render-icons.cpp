// This file implements the build-time tool that renders the installed icons
// from paintAppIcon(), the same drawing as the window icon: an SVG for the
// scalable size and one PNG for each pixel size.
//
//   tr8420p-render-icons DIR SIZE...
//
// writes DIR/scalable/apps/tr8420p.svg and DIR/<SIZE>x<SIZE>/apps/tr8420p.png,
// the hicolor theme's layout, so DIR installs as it is.
#include <cstdio>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include "ui/common/AppIcon.h"

namespace {

constexpr int DrawingSize = 32; // paintAppIcon() draws into a box this many units wide and high
constexpr int MaxSize = 1024;   // the largest PNG that the hicolor theme has a folder for

bool writeSvg(const QString& path)
{
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(DrawingSize, DrawingSize));
    svg.setViewBox(QRect(0, 0, DrawingSize, DrawingSize));
    svg.setTitle(QStringLiteral("tr8420p"));
    svg.setDescription(QStringLiteral("A panel meter with a green display"));
    QPainter p;
    if (!p.begin(&svg))
        return false;
    tr::paintAppIcon(p);
    return p.end();
}

bool writePng(const QString& path, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(double(size) / DrawingSize, double(size) / DrawingSize);
    tr::paintAppIcon(p);
    p.end();
    return image.save(path, "PNG");
}

bool makeFolder(const QString& path)
{
    if (QDir().mkpath(path))
        return true;
    std::fprintf(stderr, "tr8420p-render-icons: cannot make %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Painting needs a GUI application but no display. Qt's own notes about
    // the offscreen session (no runtime folder) are not the tool's business;
    // the tool reports its own failures.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "tr8420p-render-icons: %s\n", qPrintable(text));
    });
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fputs("usage: tr8420p-render-icons DIR SIZE...\n", stderr);
        return 2;
    }
    const QString dir = args.front();

    const QString scalable = dir + QStringLiteral("/scalable/apps");
    if (!makeFolder(scalable))
        return 1;
    if (!writeSvg(scalable + QStringLiteral("/tr8420p.svg"))) {
        std::fprintf(stderr, "tr8420p-render-icons: cannot write the SVG in %s\n",
                     qPrintable(scalable));
        return 1;
    }
    for (const QString& arg : args.mid(1)) {
        bool ok = false;
        const int size = arg.toInt(&ok);
        if (!ok || size < 1 || size > MaxSize) {
            std::fprintf(stderr, "tr8420p-render-icons: bad size %s\n", qPrintable(arg));
            return 2;
        }
        const QString folder = dir + QStringLiteral("/%1x%1/apps").arg(size);
        if (!makeFolder(folder))
            return 1;
        if (!writePng(folder + QStringLiteral("/tr8420p.png"), size)) {
            std::fprintf(stderr, "tr8420p-render-icons: cannot write the %d px PNG\n", size);
            return 1;
        }
    }
    return 0;
}
