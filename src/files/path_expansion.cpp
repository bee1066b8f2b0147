/*
 * Expands a typed address in two independent passes, the home tilde and environment variables.
 * Neither calls the other, so the caller chooses whether and in which order to apply them.
 */
#include "files/path_expansion.h"

#include <QDir>
#include <QRegularExpression>

namespace kelvarin {

namespace {

bool starts_with_home_tilde(const QString &path)
{
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        return true;
#ifdef _WIN32
    if (path.startsWith(QLatin1String("~\\")))
        return true;
#endif
    return false;
}

}  // namespace

QString expand_tilde(const QString &path)
{
    // mid(1) keeps the separator, so "~/docs" becomes the home folder plus "/docs"; "~user" is
    // returned as typed.
    return starts_with_home_tilde(path) ? QDir::homePath() + path.mid(1) : path;
}

QString expand_variables(const QString &text)
{
    // Each alternative fills only its own capture group, so the first non-empty group of 1 to 3 is
    // the variable name.
    static const QRegularExpression pattern(
        QStringLiteral(R"(%([^%\s]+)%|\$\{([^}\s]+)\}|\$([A-Za-z0-9_]+))"));
    QString result;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        QString name = m.captured(1);
        if (name.isEmpty())
            name = m.captured(2);
        if (name.isEmpty())
            name = m.captured(3);
        result += text.mid(last, m.capturedStart() - last);
        // An unset variable keeps its whole match, so "$NOPE/x" stays "$NOPE/x".
        if (qEnvironmentVariableIsSet(name.toLocal8Bit().constData()))
            result += qEnvironmentVariable(name.toLocal8Bit().constData());
        else
            result += m.captured(0);
        last = m.capturedEnd();
    }
    result += text.mid(last);
    return result;
}

}  // namespace kelvarin
