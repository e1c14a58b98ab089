// Build helper: writes the application icon as <outDir>/<n>x<n>/apps/quarlen.png for each
// size given, the layout of the hicolor icon theme.
#include "platform/toolImages.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTDIR SIZE...\n", argv[0]);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        // toInt clears ok for text that is not a whole number, so "48x" is refused here, as are 0
        // and 1025. Icons for the sizes before a bad one are already written by then.
        if (!ok || size <= 0 || size > 1024) {
            std::fprintf(stderr, "bad icon size: %s\n", argv[i]);
            return 2;
        }
        // For "out" and 48 this is out/48x48/apps, as one arg call fills both %2.
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
        const QString file = dir + QStringLiteral("/quarlen.png");
        // mkpath also succeeds for an existing directory.
        if (!QDir().mkpath(dir) || !platform::RenderAppIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
