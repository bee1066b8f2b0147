/*
 * Lexical normal form of server paths, without asking the server. remote_exact collapses
 * separators, "." and ".." components. remote_norm, remote_parent, remote_join and remote_child
 * all build on it, so each path they return begins with "/".
 */
#include "remote_ftp/access/remote_paths.h"

#include <QStringList>

namespace kelvarin {

QString remote_norm(const QString &path)
{
    return remote_exact(path.trimmed());
}

QString remote_exact(const QString &path)
{
    QString text = path;
    // Backslashes become slashes before splitting, so "a\b" counts as two components.
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.isEmpty())
        return QStringLiteral("/");

    // POSIX lexical rules: exactly two leading slashes are kept as two.
    int leading = 0;
    if (text.startsWith(QLatin1Char('/')))
        leading = (text.startsWith(QLatin1String("//")) && !text.startsWith(QLatin1String("///"))) ? 2 : 1;

    QStringList kept;
    const QStringList parts = text.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        // A ".." is kept when the path is relative and nothing precedes it, or when it follows a
        // kept "..". For example, "../../a" stays as it is and later becomes "/../../a".
        if (part != QLatin1String("..") || (leading == 0 && kept.isEmpty())
            || (!kept.isEmpty() && kept.last() == QLatin1String(".."))) {
            kept.append(part);
        } else if (!kept.isEmpty()) {
            kept.removeLast();
        }
        // Otherwise a ".." directly below the root is dropped.
    }
    QString result = QString(leading, QLatin1Char('/')) + kept.join(QLatin1Char('/'));
    // Only a relative path that cancels out gets here: "a/.." gives "." and then "/.".
    if (result.isEmpty())
        result = QStringLiteral(".");
    if (!result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    return result;
}

QString remote_parent(const QString &path)
{
    const QString normal = remote_norm(path);
    const qsizetype slash = normal.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a". "/a" has its slash at index 0, so it gives "/".
    return slash <= 0 ? QStringLiteral("/") : normal.left(slash);
}

QString remote_join(const QString &parent, const QString &name)
{
    const QString base = remote_norm(parent);
    if (name.startsWith(QLatin1Char('/')))
        return remote_norm(name);
    // Only a base made of slashes alone, such as "/" or "//", ends with "/". Adding another slash
    // there would merge into the leading run.
    if (base.endsWith(QLatin1Char('/')))
        return remote_norm(base + name);
    return remote_norm(base + QLatin1Char('/') + name);
}

QString remote_child(const QString &folder, const QString &name)
{
    // A name that is no plain component is refused wherever it is used; its path stays the
    // lexical one it always had.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')))
        return remote_join(folder, name);
    // A plain name skips remote_norm, so blanks at either end survive. For example, "/pub" with "
    // a " gives "/pub/ a ".
    const QString base = remote_exact(folder);
    return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
}

QString format_timestamp(std::optional<double> seconds)
{
    // A zero time is treated like no value.
    if (!seconds || *seconds == 0.0)
        return {};
    return format_time(*seconds);
}

}  // namespace kelvarin
