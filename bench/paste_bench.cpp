// Pasting (copy) a folder with the paste worker's engine; bench/paste.sh runs it beside cp -r.
//   bench_paste --make-tree DIR          writes DIR/small/ with 10,000 small files
//   bench_paste SOURCE DESTINATION       pastes SOURCE into the folder DESTINATION
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

#include "fileops/file_operations.h"

int main(int argc, char **argv)
{
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--make-tree")) {
        const QString dir = QFile::decodeName(argv[2]) + QStringLiteral("/small");
        if (!QDir().mkpath(dir))
            return 1;
        for (int i = 0; i < 10000; ++i) {
            QFile f(QStringLiteral("%1/file_%2.txt").arg(dir).arg(i, 5, 10, QLatin1Char('0')));
            if (!f.open(QIODevice::WriteOnly))
                return 1;
            f.write(QByteArray(100 + (i % 20) * 50, static_cast<char>('a' + i % 26)));
        }
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_paste SOURCE DESTINATION | --make-tree DIR\n");
        return 2;
    }
    const QString source = QFile::decodeName(argv[1]);
    kelvarin::PasteJob job{{source}, QFile::decodeName(argv[2]), kelvarin::CLIPBOARD_COPY, {source}};
    const kelvarin::FileopDone done = kelvarin::run_paste(job, nullptr);
    std::printf("%s\n", done.message.toLocal8Bit().constData());
    for (const QString &e : done.errors)
        std::fprintf(stderr, "%s\n", e.toLocal8Bit().constData());
    return done.errors.isEmpty() ? 0 : 1;
}
