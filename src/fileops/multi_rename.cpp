#include "fileops/multi_rename.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <chrono>
#include <exception>
#include <limits>
#include <algorithm>
#include <unordered_map>

#include "files/error.h"
#include "files/file_helpers.h"
#include "files/file_system.h"
#include "files/os_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kelvarin {

// ---------------------------------------------------------------------------------------
// Names

std::optional<qint64> parse_whole_number(const QString &text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= t.size())
        return std::nullopt;
    // Bounded well inside qint64 so that start + position cannot overflow.
    constexpr qint64 limit = 1'000'000'000'000'000LL;
    qint64 value = 0;
    for (; i < t.size(); ++i) {
        const int d = t[i].digitValue();
        if (d < 0 || t[i].category() != QChar::Number_DecimalDigit)
            return std::nullopt;
        value = value * 10 + d;
        if (value >= limit)
            return std::nullopt;
    }
    return negative ? -value : value;
}

namespace {

// Appends {n} to `out` without building intermediate strings (the preview fills thousands
// of names on every key press).
void append_sequence_number(QString &out, qint64 n, int digits)
{
    // A name longer than any file system allows fails at the rename anyway; the cap only
    // keeps a silly digit count from eating memory.
    digits = std::clamp(digits, 1, 1024);
    char buf[24];
    int len = 0;
    quint64 magnitude = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    do {
        buf[sizeof buf - 1 - len++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const int width = n < 0 ? digits - 1 : digits;
    if (n < 0)
        out += QLatin1Char('-');
    for (int i = len; i < width; ++i)
        out += QLatin1Char('0');
    out += QLatin1StringView(buf + sizeof buf - len, len);
}

}  // namespace

QString format_sequence_number(qint64 n, int digits)
{
    QString out;
    append_sequence_number(out, n, digits);
    return out;
}

NameTemplate::NameTemplate(const QString &text)
{
    const QString unpaired_open = QStringLiteral(
        "Template tidak valid: \u201c{\u201d tanpa pasangan. Tulis {{ untuk kurung kurawal biasa.");
    const QString unpaired_close = QStringLiteral(
        "Template tidak valid: \u201c}\u201d tanpa pasangan. Tulis }} untuk kurung kurawal biasa.");
    QString literal;
    auto flush = [&] {
        if (!literal.isEmpty()) {
            parts_.push_back({Kind::Text, literal});
            literal.clear();
        }
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('{')) {
            if (i + 1 < n && text[i + 1] == QLatin1Char('{')) {
                literal += c;
                ++i;
                continue;
            }
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            const qsizetype reopen = text.indexOf(QLatin1Char('{'), i + 1);
            if (close < 0 || (reopen >= 0 && reopen < close))
                throw Error(unpaired_open);
            const QString field = text.mid(i + 1, close - i - 1);
            Kind kind;
            if (field == QLatin1String("name"))
                kind = Kind::Name;
            else if (field == QLatin1String("ext"))
                kind = Kind::Ext;
            else if (field == QLatin1String("n"))
                kind = Kind::Number;
            else if (field == QLatin1String("date"))
                kind = Kind::Date;
            else
                throw Error(QStringLiteral("Placeholder tidak dikenal: {%1}. Gunakan {name}, "
                                           "{ext}, {n} atau {date}.")
                                .arg(field));
            flush();
            parts_.push_back({kind, {}});
            i = close;
        } else if (c == QLatin1Char('}')) {
            if (i + 1 < n && text[i + 1] == QLatin1Char('}')) {
                literal += c;
                ++i;
                continue;
            }
            throw Error(unpaired_close);
        } else {
            literal += c;
        }
    }
    flush();
}

QString NameTemplate::fill(QStringView stem, QStringView ext, QStringView number,
                           QStringView date) const
{
    qsizetype size = 0;
    for (const Part &p : parts_) {
        switch (p.kind) {
        case Kind::Text: size += p.text.size(); break;
        case Kind::Name: size += stem.size(); break;
        case Kind::Ext: size += ext.size(); break;
        case Kind::Number: size += number.size(); break;
        case Kind::Date: size += date.size(); break;
        }
    }
    QString out(size, Qt::Uninitialized);
    QChar *dst = out.data();
    auto put = [&dst](QStringView v) {
        std::copy(v.begin(), v.end(), dst);
        dst += v.size();
    };
    for (const Part &p : parts_) {
        switch (p.kind) {
        case Kind::Text: put(p.text); break;
        case Kind::Name: put(stem); break;
        case Kind::Ext: put(ext); break;
        case Kind::Number: put(number); break;
        case Kind::Date: put(date); break;
        }
    }
    return out;
}

std::vector<RenameSource> rename_sources(const QStringList &paths)
{
    std::vector<RenameSource> out;
    out.reserve(static_cast<size_t>(paths.size()));
    for (const QString &p : paths) {
        RenameSource s;
        s.name = name_of(p);
        s.ext = name_extension(s.name);
        s.stem = s.name.left(s.name.size() - s.ext.size());
        out.push_back(std::move(s));
    }
    return out;
}

QStringList build_rename_names(const std::vector<RenameSource> &items, const QString &templ,
                               const QString &start, const QString &digits, const QDate &today)
{
    const auto start_n = parse_whole_number(start);
    const auto digits_n = parse_whole_number(digits);
    if (!start_n || !digits_n)
        throw Error(QStringLiteral("Nomor awal dan digit nomor harus berupa angka."));
    const int width = static_cast<int>(std::clamp<qint64>(*digits_n, 1, 1024));
    const QString trimmed = templ.trimmed();
    if (trimmed.isEmpty())
        throw Error(QStringLiteral("Template tidak boleh kosong."));
    const NameTemplate tpl(trimmed);
    const QString date = today.toString(QStringLiteral("yyyyMMdd"));

    QStringList names;
    names.reserve(static_cast<qsizetype>(items.size()));
    qint64 n = *start_n;
    QString number;
    for (const RenameSource &item : items) {
        number.resize(0);
        append_sequence_number(number, n++, width);
        QString name = tpl.fill(item.stem, item.ext, number, date);
        if (has_forbidden_name_char(name))
            throw Error(QStringLiteral("Nama tidak valid: %1").arg(name));
        names.push_back(std::move(name));
    }
    return names;
}

QString rename_preview_text(const std::vector<RenameSource> &items, const QStringList &names)
{
    QString text;
    const qsizetype total = std::min<qsizetype>(static_cast<qsizetype>(items.size()), names.size());
    const qsizetype shown = std::min<qsizetype>(total, MULTI_RENAME_PREVIEW_LINES);
    for (qsizetype i = 0; i < shown; ++i) {
        text += items[static_cast<size_t>(i)].name;
        text += QStringLiteral("  \u2192  ");
        text += names[i];
        text += QLatin1Char('\n');
    }
    if (total > MULTI_RENAME_PREVIEW_LINES)
        text += QStringLiteral("\n... dan %1 item lainnya").arg(total - MULTI_RENAME_PREVIEW_LINES);
    return text;
}

QString rename_preview_error_text(const QString &error)
{
    return QStringLiteral("Kesalahan: %1").arg(error);
}

QString rename_many_done_text(qsizetype count)
{
    return QStringLiteral("%1 item berhasil di-rename.").arg(count);
}

// ---------------------------------------------------------------------------------------
// Renaming

namespace {

bool exists_nofollow(const QString &path)
{
    return path_exists_nofollow(path);
}

// Renames without ever replacing what is at `to`: a clash is a failure, not a loss.
void rename_or_throw(const QString &from, const QString &to)
{
    if (const std::error_code ec = rename_no_replace(from, to))
        throw Error(QStringLiteral("%1: %2 \u2192 %3")
                        .arg(error_code_text(ec), display_path(from),
                             display_path(to)));
}

// Whether the thing at `target` is the item at `item` itself (the same path in another
// case on a file system that ignores case), not a different file that merely has a name
// equal to it after case folding.
bool same_item(const QString &target, const QString &item)
{
#ifdef _WIN32
    // Names that fold alike can still be two files there (the system's case rules are not
    // full case folding): compare the volume and file index, links not followed.
    const auto identity = [](const QString &path, BY_HANDLE_FILE_INFORMATION &info) {
        const std::wstring w = QDir::toNativeSeparators(path).toStdWString();
        const HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        const bool ok = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION a, b;
    return identity(target, a) && identity(item, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
#else
    struct stat a, b;
    if (::lstat(QFile::encodeName(target).constData(), &a) != 0 ||
        ::lstat(QFile::encodeName(item).constData(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

QString folder_of(const QString &path)
{
    return QFileInfo(path).path();
}

Error as_error(const std::exception_ptr &e)
{
    try {
        std::rethrow_exception(e);
    } catch (const Error &err) {
        return err;
    } catch (const std::exception &err) {
        return Error(QString::fromLocal8Bit(err.what()));
    } catch (...) {
        // Turns any failure of the apply step into the message the dialog shows.
        return Error(QStringLiteral("Kesalahan tidak dikenal"));
    }
}

enum class Where { Old, Temp, Target };

struct Step {
    QString old_path;
    QString temp;
    QString target;
    Where file = Where::Old;

    const QString &at_end() const
    {
        return file == Where::Old ? old_path : file == Where::Temp ? temp : target;
    }
};

void undo(std::vector<Step> &steps)
{
    auto quietly = [](auto &&fn) {
        try {
            fn();
            return true;
        } catch (...) {
            // An item that cannot be put back keeps the name it has; undo goes on with the rest.
            return false;
        }
    };
    // Back from the targets to the temporary names first, so that no item is put back
    // under a name another item still holds.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        Step &s = *it;
        if (s.file != Where::Target)
            continue;
        if (!exists_nofollow(s.target) || exists_nofollow(s.temp))
            continue;
        if (quietly([&] { rename_or_throw(s.target, s.temp); }))
            s.file = Where::Temp;
    }
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        Step &s = *it;
        if (s.file != Where::Temp)
            continue;
        if (!exists_nofollow(s.temp) || exists_nofollow(s.old_path))
            continue;
        if (quietly([&] { rename_or_throw(s.temp, s.old_path); }))
            s.file = Where::Old;
    }
}

// Every check of the names; nothing changes on disk. Returns the targets.
QStringList check_renames(const QStringList &paths, const QStringList &new_names)
{
    QStringList targets;
    targets.reserve(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (new_names[i].isEmpty())
            throw Error(QStringLiteral("Nama baru kosong untuk: %1").arg(name_of(paths[i])));
        targets.push_back(join_path(folder_of(paths[i]), new_names[i]));
    }
    QSet<QString> seen;
    for (const QString &t : targets) {
        const QString key = case_fold(t);
        if (seen.contains(key))
            throw Error(QStringLiteral("Template menghasilkan nama duplikat."));
        seen.insert(key);
    }
    // A target that exists may only be one of the items: the same path, or on a file system
    // that ignores case the same item under another case. Several items can share a folded
    // path ("a.txt" and "A.txt" where case counts), so each of them is asked.
    std::unordered_multimap<QString, qsizetype> items;
    QSet<QString> exact;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        items.emplace(case_fold(paths[i]), i);
        exact.insert(paths[i]);
    }
    for (const QString &t : targets) {
        if (!exists_nofollow(t) || exact.contains(t))
            continue;
        const auto [first, last] = items.equal_range(case_fold(t));
        const bool is_item = std::any_of(first, last, [&](const auto &entry) {
            return same_item(t, paths[entry.second]);
        });
        if (!is_item)
            throw Error(QStringLiteral("Nama tujuan sudah ada: %1").arg(name_of(t)));
    }
    return targets;
}

// The items' notes follow the items that ended under another name, all in one batch.
void move_notes_of(const std::vector<Step> &steps, const NoteMover &move_notes)
{
    if (!move_notes)
        return;
    std::vector<std::pair<QString, QString>> moves;
    for (const Step &s : steps)
        if (s.file != Where::Old)
            moves.emplace_back(s.old_path, s.at_end());
    if (!moves.empty())
        move_notes(moves);
}

}  // namespace

RenameOutcome run_rename_many(const QStringList &in_paths, const QStringList &new_names,
                              const NoteMover &move_notes, const StepReport &report)
{
    RenameOutcome outcome;
    if (in_paths.size() != new_names.size()) {
        outcome.error = QStringLiteral("Jumlah nama baru tidak sama dengan jumlah item.");
        return outcome;
    }
    QStringList paths;
    paths.reserve(in_paths.size());
    for (QString p : in_paths) {
        while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
            p.chop(1);
        paths.push_back(std::move(p));
    }
    const qsizetype count = paths.size();

    std::vector<Step> steps;
    steps.reserve(static_cast<size_t>(count));
    qint64 done = 0;
    // Two steps per item, one in each phase; false from the report is a stop.
    const auto go_on = [&] { return !report || report(done); };
    try {
        // Every check first; nothing changes on disk until all have passed.
        const QStringList targets = check_renames(paths, new_names);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        const QString temp_prefix = QStringLiteral(".__kelvarin_temp_%1_").arg(ns);
        for (qsizetype i = 0; i < count; ++i) {
            if (!go_on()) {
                // Nothing has its new name yet: a stop puts every item back.
                outcome.stopped = true;
                undo(steps);
                return outcome;
            }
            Step s;
            s.old_path = paths[i];
            s.target = targets[i];
            s.temp = join_path(folder_of(paths[i]), temp_prefix + QString::number(i));
            rename_or_throw(s.old_path, s.temp);
            s.file = Where::Temp;
            steps.push_back(std::move(s));
            ++done;
        }
        for (qsizetype i = 0; i < count; ++i) {
            if (!go_on()) {
                outcome.stopped = true;
                break;
            }
            Step &s = steps[static_cast<size_t>(i)];
            rename_or_throw(s.temp, s.target);
            s.file = Where::Target;
            ++done;
        }
        if (outcome.stopped) {
            // The renamed items keep their new names; the others go back to their old ones,
            // or on to the new one where a renamed item now holds the old name (a swap).
            for (Step &s : steps) {
                if (s.file != Where::Temp)
                    continue;
                if (!exists_nofollow(s.old_path) && !rename_no_replace(s.temp, s.old_path)) {
                    s.file = Where::Old;
                } else {
                    rename_or_throw(s.temp, s.target);
                    s.file = Where::Target;
                }
            }
        }
        move_notes_of(steps, move_notes);
    } catch (...) {
        // Whatever stops the renames is undone and shown; nothing escapes the worker.
        outcome.error = as_error(std::current_exception()).message();
        undo(steps);
        outcome.stopped = false;
        return outcome;
    }
    for (const Step &s : steps) {
        if (s.file != Where::Target)
            continue;
        outcome.from << s.old_path;
        outcome.to << s.target;
    }
    if (report)
        report(done);
    return outcome;
}

void _rename_many(const QStringList &paths, const QStringList &new_names,
                  const NoteMover &move_notes)
{
    const RenameOutcome outcome = run_rename_many(paths, new_names, move_notes);
    if (outcome.error)
        throw Error(*outcome.error);
}

std::shared_ptr<RenameJob> start_rename_job(const QStringList &paths, const QStringList &new_names,
                                            NoteMover move_notes)
{
    return start_file_job<RenameOutcome>(
        paths.size(),
        [paths, new_names, move_notes = std::move(move_notes)](JobProgress &progress) {
            // Progress counts items: two steps make one.
            RenameOutcome outcome = run_rename_many(paths, new_names, move_notes, progress.reporter(2));
            // Stamped here, off the GUI thread, for taking the renames back.
            outcome.stamps.reserve(static_cast<size_t>(outcome.to.size()));
            for (const QString &path : outcome.to)
                outcome.stamps.push_back(ItemStamp::of(path));
            return outcome;
        },
        [](const QString &reason) {
            RenameOutcome outcome;
            outcome.error = reason;
            return outcome;
        });
}

QString rename_progress_text(qint64 done, qint64 total)
{
    return QStringLiteral("Me-rename: %1 / %2 item ...").arg(QString::number(done), QString::number(total));
}

QString rename_stopped_text(qsizetype renamed, qsizetype total)
{
    return QStringLiteral("Rename dihentikan: %1 dari %2 item di-rename.")
        .arg(QString::number(renamed), QString::number(total));
}

}  // namespace kelvarin
