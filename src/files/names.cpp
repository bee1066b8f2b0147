/*
 * Decides whether a string can stand for one item name of a given NameKind, and renders names for
 * display. name_problem runs the shared tests for empty, "." and ".." first, then branches by
 * kind: TypedLocal only consults has_forbidden_name_char, the other kinds refuse either slash, and
 * LocalComponent ends in local_component_rule for the platform's own limits. Each refusal comes
 * back as a phrase and acceptance as an empty QString, so callers test isEmpty(). printable_name
 * is independent of these checks and never refuses a name.
 */
#include "files/names.h"

#include <QFile>

#include "files/file_helpers.h"

namespace kelvarin {

namespace {

// What the local file system takes as one name; "/", NUL, "." and ".." are checked before.
QString local_component_rule(const QString &name)
{
#ifdef _WIN32
    // Counts UTF-16 code units, so a name of 255 units passes and one of 256 fails, whatever its
    // characters.
    if (name.size() > 255)
        return QStringLiteral("nama lebih dari 255 karakter, terlalu panjang untuk disimpan di sini");
    for (const QChar c : name) {
        if (c.unicode() < 32 || QStringView(u"<>:\"|?*").contains(c))
            return QStringLiteral("nama memuat karakter yang tidak diizinkan di Windows");
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("nama diakhiri titik atau spasi, yang tidak diizinkan di Windows");
    static const QStringList reserved = {
        QStringLiteral("CON"),  QStringLiteral("PRN"),  QStringLiteral("AUX"),  QStringLiteral("NUL"),
        QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
        QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8"),
        QStringLiteral("COM9"), QStringLiteral("LPT1"), QStringLiteral("LPT2"), QStringLiteral("LPT3"),
        QStringLiteral("LPT4"), QStringLiteral("LPT5"), QStringLiteral("LPT6"), QStringLiteral("LPT7"),
        QStringLiteral("LPT8"), QStringLiteral("LPT9")};
    // The stem is the text before the first dot, trimmed, so "nul.txt" gives "nul" and "Com1 .log"
    // gives "Com1"; both match the list case-insensitively and are refused.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed();
    if (reserved.contains(stem, Qt::CaseInsensitive))
        return QStringLiteral("nama dicadangkan oleh Windows");
#else
    // The limit of one component is in bytes of the system's encoding.
    if (QFile::encodeName(name).size() > 255)
        return QStringLiteral("nama lebih dari 255 byte, terlalu panjang untuk disimpan di sini");
#endif
    return {};
}

}  // namespace

QString name_problem(const QString &name, NameKind kind)
{
    if (name.isEmpty())
        return QStringLiteral("nama kosong");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("nama \".\" atau \"..\" tidak menunjuk item itu sendiri");
    // TypedLocal returns here either way, so it never reaches the slash, control-character or NUL
    // tests below.
    if (kind == NameKind::TypedLocal) {
        if (has_forbidden_name_char(name))
            return QStringLiteral("nama memuat karakter yang tidak diizinkan");
        return {};
    }
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("nama memuat \"/\" atau \"\\\"");
    // Control characters are refused here only for TypedServer and ListedByServer; LocalComponent
    // skips this loop and relies on local_component_rule.
    if (kind != NameKind::LocalComponent) {
        for (const QChar c : name) {
            if (c.category() == QChar::Other_Control)
                return QStringLiteral("nama memuat karakter kontrol");
        }
    }
    // NUL is itself a control character, so the server kinds have already refused it; this test is
    // what refuses NUL for LocalComponent.
    if (name.contains(QChar(0)))
        return QStringLiteral("nama memuat karakter NUL");
    if (kind == NameKind::LocalComponent)
        return local_component_rule(name);
    return {};
}

QString printable_name(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x") + QString::number(u, 16).rightJustified(2, QLatin1Char('0'));
        else if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("\\u") + QString::number(u, 16).toUpper();
        else
            out += c;
    }
    return out;
}

}  // namespace kelvarin
