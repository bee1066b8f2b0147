/*
 * Searches a folder for items whose names match a query, on a worker thread that sends its results
 * through an ExplorerQueue. NameMatcher folds the query into code points once and either looks for
 * it as a substring or, when it holds "*" or "?", compiles it into glob tokens; each name is
 * folded the same way before it is matched. Walk lists folders in the system's own byte encoding,
 * matches each entry, stats each hit into a FileRow and pushes rows in batches, then one
 * SearchDone unless cancelled. _search_worker turns a failure into a SearchDone carrying an error,
 * and SearchRunner starts one thread per search, cancelling the previous search and joining
 * threads that report finished.
 */
#include "fileops/search.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <exception>

#ifdef _WIN32
#include <QDirIterator>
#include <QFileInfo>
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "files/unique_handles.h"
#endif

namespace kelvarin {

QString search_started_text(const QString &query, const QString &folder)
{
    return QStringLiteral("Mencari \u201c%1\u201d di %2 ...")
        .arg(query, QDir::toNativeSeparators(folder));
}

// An error takes precedence over the count.
QString search_done_text(qint64 total, const std::optional<QString> &error)
{
    if (error)
        return QStringLiteral("Pencarian selesai dengan kesalahan: %1").arg(*error);
    return QStringLiteral("Pencarian selesai: %1 hasil.").arg(total);
}

QString search_done_text(const SearchDone &done)
{
    return search_done_text(done.total, done.error);
}

QString search_query(const QString &field_text)
{
    return field_text.trimmed();
}

// ---------------------------------------------------------------------------------------
// Matching

namespace {

// Joins a high and a following low surrogate into one code point; an unpaired surrogate is kept as
// its own value.
void append_code_points(const QString &text, std::u32string &out)
{
    const qsizetype n = text.size();
    const QChar *s = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(c, s[i + 1].unicode()));
            ++i;
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace

void NameMatcher::fold_into(const QString &name, std::u32string &out)
{
    // Cleared first, so one buffer can be reused across names, as Walk does.
    out.clear();
    bool ascii = true;
    for (QChar c : name) {
        // A single character at or above 0x80 sends the whole name through case_fold.
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        // Full folding of ASCII is plain lower-casing; spare ICU the work.
        out.reserve(static_cast<size_t>(name.size()));
        for (QChar c : name) {
            char16_t u = c.unicode();
            if (u >= 'A' && u <= 'Z')
                u = static_cast<char16_t>(u + ('a' - 'A'));
            out.push_back(u);
        }
        return;
    }
    append_code_points(case_fold(name), out);
}

NameMatcher::NameMatcher(const QString &query)
{
    std::u32string q;
    fold_into(query, q);
    // Brackets alone don't turn on glob mode: without "*" or "?", "[a]" is searched as a plain
    // substring. In glob mode the pattern must cover the whole name, while a plain query may match
    // anywhere in it.
    wildcard_ = q.find_first_of(U"*?") != std::u32string::npos;
    if (!wildcard_) {
        needle_ = std::move(q);
        return;
    }
    const size_t n = q.size();
    size_t i = 0;
    while (i < n) {
        const char32_t c = q[i++];
        if (c == U'*') {
            // Consecutive stars collapse into one AnyRun; "a**b" gives Literal, AnyRun, Literal.
            if (tokens_.empty() || tokens_.back().kind != Token::AnyRun)
                tokens_.emplace_back(Token::AnyRun);
            continue;
        }
        if (c == U'?') {
            tokens_.emplace_back(Token::AnyOne);
            continue;
        }
        if (c == U'[') {
            // Find the closing bracket; a "]" right after "[" or "[!" belongs to the set.
            size_t j = i;
            if (j < n && q[j] == U'!')
                ++j;
            if (j < n && q[j] == U']')
                ++j;
            // For "[]a]" j skips the first "]" and stops on the second, so the set holds "]" and
            // "a".
            while (j < n && q[j] != U']')
                ++j;
            // Here j is on the closing bracket and i is just after the opening one.
            if (j < n) {
                Token t(Token::Set);
                size_t k = i;
                if (q[k] == U'!') {
                    t.negated = true;
                    ++k;
                }
                while (k < j) {
                    const char32_t lo = q[k];
                    // "a-z" is a range unless the "-" is the last character of the set.
                    if (k + 2 < j && q[k + 1] == U'-') {
                        const char32_t hi = q[k + 2];
                        if (lo <= hi)  // a reversed range matches nothing
                            t.ranges.emplace_back(lo, hi);
                        k += 3;
                    } else {
                        t.ranges.emplace_back(lo, lo);
                        ++k;
                    }
                }
                tokens_.push_back(std::move(t));
                // Matching resumes just past the closing bracket.
                i = j + 1;
                continue;
            }
            // No closing bracket: "[" is a plain character.
        }
        // Anything else matches itself, compared in folded form.
        Token t(Token::Literal);
        t.ch = c;
        tokens_.push_back(std::move(t));
    }
}

bool NameMatcher::set_contains(const Token &t, char32_t c) const
{
    bool in = false;
    for (const auto &[lo, hi] : t.ranges) {
        if (c >= lo && c <= hi) {
            in = true;
            break;
        }
    }
    // negated flips the answer, so "[!a-c]" matches any one character outside a to c.
    return in != t.negated;
}

bool NameMatcher::matches_folded(std::u32string_view s) const
{
    if (!wildcard_)
        return s.find(needle_) != std::u32string_view::npos;

    // Every token but "*" takes exactly one character, so backtracking to the last "*"
    // alone is enough.
    const size_t nt = tokens_.size();
    const size_t ns = s.size();
    size_t ti = 0, si = 0;
    // star_t is the last AnyRun seen and star_s where its run began; SIZE_MAX means no star yet.
    size_t star_t = SIZE_MAX, star_s = 0;
    while (si < ns) {
        if (ti < nt) {
            const Token &t = tokens_[ti];
            if (t.kind == Token::AnyRun) {
                star_t = ti++;
                star_s = si;
                continue;
            }
            bool ok = false;
            switch (t.kind) {
            case Token::Literal: ok = t.ch == s[si]; break;
            case Token::AnyOne: ok = true; break;
            case Token::Set: ok = set_contains(t, s[si]); break;
            case Token::AnyRun: break;
            }
            if (ok) {
                ++ti;
                ++si;
                continue;
            }
        }
        // On a mismatch, or with tokens used up and text left, the last star takes one more
        // character and matching restarts after it. For "*.txt" against "a.txt", "a" fails against
        // ".", the star takes "a", and ".txt" then matches.
        if (star_t == SIZE_MAX)
            return false;
        ti = star_t + 1;
        si = ++star_s;
    }
    // Trailing stars match the empty rest of the name.
    while (ti < nt && tokens_[ti].kind == Token::AnyRun)
        ++ti;
    return ti == nt;
}

bool NameMatcher::matches(const QString &name) const
{
    std::u32string folded;
    // Folds into a fresh buffer on each call; Walk calls matches_folded with a reused one instead.
    fold_into(name, folded);
    return matches_folded(folded);
}

// ---------------------------------------------------------------------------------------
// Rows and hidden items

namespace {

FileRow make_row(QString path, QString name, const FileStat &st)
{
    FileRow row;
    row.is_dir = st.is_dir;
    // Folders get size 0 whatever the stat reports; an empty name falls back to the whole path.
    row.size = st.is_dir ? 0 : st.size;
    row.kind = entry_kind(name, st.is_dir);
    row.modified = st.modified;
    row.path = std::move(path);
    row.name = name.isEmpty() ? row.path : std::move(name);
    return row;
}

}  // namespace

std::optional<FileRow> search_row_from_path(const QString &path)
{
    // An item that can't be stat'ed yields no row.
    const auto st = safe_stat(path);
    if (!st)
        return std::nullopt;
    return make_row(path, name_of(path), *st);
}

bool is_hidden_item(const QString &path)
{
    // A leading dot hides on every platform; on Windows the hidden attribute also does, and an
    // item whose attributes can't be read counts as visible.
    if (name_of(path).startsWith(QLatin1Char('.')))
        return true;
#ifdef _WIN32
    const std::wstring w = QDir::toNativeSeparators(path).toStdWString();
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attrs & FILE_ATTRIBUTE_HIDDEN) != 0;
#else
    return false;
#endif
}

// ---------------------------------------------------------------------------------------
// The walk

namespace {

// Paths travel through the walk in the system's own encoding, so names that are not valid
// text still reach the file system as they are.
using NativePath = std::string;

struct Entry {
    // type stays File when list_folder is asked not to report types.
    enum Type : std::uint8_t { File, Folder, FolderLink };
    std::string name;
    Type type = File;
};

NativePath join_native(const NativePath &folder, const std::string &name)
{
    NativePath p;
    p.reserve(folder.size() + 1 + name.size());
    p = folder;
    // Adds a separator only when folder doesn't already end in one, so "/" and "a" give "/a", not
    // "//a".
    if (p.empty() || (p.back() != '/' && p.back() != '\\'))
        p.push_back('/');
    p += name;
    return p;
}

#ifdef _WIN32

// On Windows the native text is UTF-8.
QString decode_native(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string encode_native(const QString &s) { return s.toUtf8().toStdString(); }

std::optional<FileStat> stat_native(const NativePath &path) { return safe_stat(decode_native(path)); }

bool hidden_entry(const NativePath &folder, const std::string &name)
{
    // Windows also reads the attributes here, one file system call per entry.
    return (!name.empty() && name[0] == '.') ||
           is_hidden_item(decode_native(join_native(folder, name)));
}

// Lists a folder; returns false with the system's text when it cannot be listed.
bool list_folder(const NativePath &folder, bool want_types, std::vector<Entry> &out, QString &error)
{
    out.clear();
    const QString dir = decode_native(folder);
    QDir d(dir);
    if (!d.exists() || !d.isReadable()) {
        error = QStringLiteral("Tidak dapat membaca folder: %1").arg(QDir::toNativeSeparators(dir));
        return false;
    }
    // Hidden and system entries are listed too, so the walk decides visibility itself.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        Entry e;
        e.name = encode_native(info.fileName());
        if (want_types) {
            // A link or junction to a folder becomes FolderLink, which is matched but never
            // entered; a link to a file is a File.
            if (info.isSymLink() || info.isJunction())
                e.type = info.isDir() ? Entry::FolderLink : Entry::File;
            else
                e.type = info.isDir() ? Entry::Folder : Entry::File;
        }
        out.push_back(std::move(e));
    }
    return true;
}

#else

QString decode_native(const std::string &s)
{
    return QFile::decodeName(QByteArray::fromRawData(s.data(), qsizetype(s.size())));
}
std::string encode_native(const QString &s) { return QFile::encodeName(s).toStdString(); }

std::optional<FileStat> stat_native(const NativePath &path)
{
    return safe_stat_native(path.c_str());
}

bool hidden_entry(const NativePath &, const std::string &name)
{
    return !name.empty() && name[0] == '.';
}

// Lists a folder with readdir; entry types come from d_type where the file system gives
// them, so only symbolic links and unknown types cost a stat.
bool list_folder(const NativePath &folder, bool want_types, std::vector<Entry> &out, QString &error)
{
    out.clear();
    // UniqueDir owns the handle, so the folder is closed on every return.
    const UniqueDir dir(::opendir(folder.c_str()));
    if (!dir) {
        // errno is saved at once, before the text building below can change it.
        const int err = errno;
        error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(std::strerror(err)),
                                             QDir::toNativeSeparators(decode_native(folder)));
        return false;
    }
    while (true) {
        // errno is zeroed before each readdir, the usual way to tell the end from a read error;
        // here both end the listing.
        errno = 0;
        const dirent *d = ::readdir(dir.get());
        if (!d)
            break;
        const char *n = d->d_name;
        // Skips exactly "." and "..", not other names starting with a dot.
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        Entry e;
        e.name = n;
        if (want_types) {
            unsigned char type = d->d_type;
            // DT_UNKNOWN is settled with lstat, so a link stays a link; if lstat fails the type
            // stays unknown and the entry counts as a File.
            if (type == DT_UNKNOWN) {
                struct stat sb;
                const NativePath p = join_native(folder, e.name);
                if (::lstat(p.c_str(), &sb) == 0)
                    type = S_ISDIR(sb.st_mode) ? DT_DIR : S_ISLNK(sb.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                e.type = Entry::Folder;
            } else if (type == DT_LNK) {
                struct stat sb;
                const NativePath p = join_native(folder, e.name);
                // stat follows the link: a link to a folder is a FolderLink, while a broken link
                // or one to anything else is a File.
                e.type = ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode) ? Entry::FolderLink
                                                                            : Entry::File;
            }
        }
        out.push_back(std::move(e));
    }
    return true;
}

#endif

// The state of one search: the matcher, cancel flag and queue are held by reference and must
// outlive it, alongside the pending batch, the hit count and a reusable fold buffer.
class Walk {
public:
    Walk(const NameMatcher &matcher, bool show_hidden, const std::atomic<bool> &cancel,
         quint64 id, ExplorerQueue &queue)
        : matcher_(matcher), show_hidden_(show_hidden), cancel_(cancel), id_(id), queue_(queue)
    {
        batch_.reserve(SEARCH_BATCH_SIZE);
    }

    // Relaxed is enough: the flag only asks the walk to stop and guards no other data.
    bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

    // Depth first; each folder's own entries before its subfolders. Returns false when
    // cancelled.
    bool walk_tree(const NativePath &root)
    {
        std::vector<NativePath> stack{root};
        std::vector<Entry> entries;
        std::vector<const Entry *> folders, files;
        std::vector<NativePath> children;
        QString ignored;
        while (!stack.empty()) {
            if (cancelled())
                return false;
            const NativePath folder = std::move(stack.back());
            stack.pop_back();
            // Folders that can't be listed are passed over.
            if (!list_folder(folder, true, entries, ignored))
                continue;
            folders.clear();
            files.clear();
            for (const Entry &e : entries) {
                // FolderLinks count as folders, so hidden ones are pruned like folders, but they
                // are never pushed onto the stack, which keeps link loops out of the walk.
                const bool is_folder = e.type != Entry::File;
                if (is_folder && !show_hidden_ && hidden_entry(folder, e.name))
                    continue;  // pruned: neither matched nor entered
                (is_folder ? folders : files).push_back(&e);
            }
            children.clear();
            for (const Entry *e : folders) {
                if (cancelled())
                    return false;
                // Folders are matched before files, each group in listing order.
                consider(folder, *e, true);
                if (e->type == Entry::Folder)
                    children.push_back(join_native(folder, e->name));
            }
            for (const Entry *e : files) {
                if (cancelled())
                    return false;
                // Files are tested for being hidden here, one at a time between cancellation
                // checks.
                if (!show_hidden_ && hidden_entry(folder, e->name))
                    continue;
                consider(folder, *e, true);
            }
            // Pushed in reverse so the first child is popped next, keeping listing order in the
            // depth-first walk.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(std::move(*it));
        }
        return true;
    }

    // The root's own entries only. Returns false when cancelled; throws Error when the
    // root can't be listed.
    bool walk_folder(const NativePath &root)
    {
        std::vector<Entry> entries;
        QString error;
        // Unlike walk_tree, a root that can't be listed is an error; entry types are not asked for
        // because nothing is entered.
        if (!list_folder(root, false, entries, error))
            throw Error(error);
        for (const Entry &e : entries) {
            if (cancelled())
                return false;
            if (!show_hidden_ && hidden_entry(root, e.name))
                continue;
            // Hits are not streamed here: finish() sends them all as one batch.
            consider(root, e, false);
        }
        return true;
    }

    // After the last entry: the rest of the batch, then the done message.
    void finish()
    {
        // A cancelled search sends neither the remaining rows nor the done message.
        if (cancelled())
            return;
        if (!batch_.empty())
            queue_.push(SearchBatch{id_, std::move(batch_)});
        SearchDone done;
        done.search_id = id_;
        done.total = count_;
        queue_.push(std::move(done));
    }

    qint64 count() const { return count_; }

private:
    // An all-ASCII name is lower-cased into folded_ byte by byte and turned into a QString only
    // when it matches, which spares decoding on most misses.
    void consider(const NativePath &folder, const Entry &e, bool stream)
    {
        const std::string &n = e.name;
        bool ascii = true;
        for (char c : n) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        }
        QString name;
        if (ascii) {
            folded_.clear();
            for (char c : n)
                folded_.push_back(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
        } else {
            name = decode_native(n);
            NameMatcher::fold_into(name, folded_);
        }
        if (!matcher_.matches_folded(folded_))
            return;
        const NativePath path = join_native(folder, n);
        // A hit that is gone or can't be stat'ed by now is dropped without counting.
        const auto st = stat_native(path);
        if (!st)
            return;
        // Latin-1 decoding of ASCII bytes is exact.
        if (ascii)
            name = QString::fromLatin1(n.data(), qsizetype(n.size()));
        batch_.push_back(make_row(decode_native(path), std::move(name), *st));
        ++count_;
        // Only streaming walks send a full batch at once; assigning {} after the move gives batch_
        // a known empty state before it reserves again.
        if (stream && batch_.size() >= static_cast<size_t>(SEARCH_BATCH_SIZE)) {
            queue_.push(SearchBatch{id_, std::move(batch_)});
            batch_ = {};
            batch_.reserve(SEARCH_BATCH_SIZE);
        }
    }

    const NameMatcher &matcher_;
    const bool show_hidden_;
    const std::atomic<bool> &cancel_;
    const quint64 id_;
    ExplorerQueue &queue_;
    std::vector<FileRow> batch_;
    // Counts every hit, whether sent or still pending.
    qint64 count_ = 0;
    std::u32string folded_;
};

}  // namespace

void _search_worker(const QString &root, const QString &query, bool recursive,
                    bool show_hidden, std::shared_ptr<std::atomic<bool>> cancel,
                    quint64 search_id, std::shared_ptr<ExplorerQueue> queue)
{
    // A null cancel gets a fresh flag that nothing sets, so the walk runs to its end.
    if (!cancel)
        cancel = std::make_shared<std::atomic<bool>>(false);
    // Stays 0 unless the walk itself threw; a failure while building the matcher, the Walk or the
    // root also reports 0.
    qint64 count = 0;
    QString error;
    try {
        const NameMatcher matcher(query);
        Walk walk(matcher, show_hidden, *cancel, search_id, *queue);
        const NativePath native_root = encode_native(root);
        bool completed = false;
        try {
            completed = recursive ? walk.walk_tree(native_root) : walk.walk_folder(native_root);
        } catch (...) {
            // Only notes the count so far for the report below; the failure goes on.
            count = walk.count();
            throw;
        }
        // A cancelled walk returns false and sends nothing more.
        if (completed)
            walk.finish();
        return;
    } catch (const Error &e) {
        error = e.message();
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        // The worker's boundary: whatever ends the walk becomes the search's message.
        error = QStringLiteral("Kesalahan tidak dikenal");
    }
    // A failure ends the search with the count so far; the unsent batch is dropped.
    if (!cancel->load()) {
        // A cancelled search reports no failure either.
        SearchDone done;
        done.search_id = search_id;
        done.total = count;
        done.error = std::move(error);
        queue->push(std::move(done));
    }
}

// ---------------------------------------------------------------------------------------
// Runner

SearchRunner::~SearchRunner()
{
    // Waits only for finished threads; running ones are detached.
    shutdown();
}

SearchRequest SearchRunner::start(const QString &root, const QString &query, bool recursive,
                                  bool show_hidden, std::shared_ptr<ExplorerQueue> queue)
{
    // The previous search is cancelled and finished threads are joined before the new thread
    // starts.
    cancel();
    reap_finished();
    SearchRequest req;
    req.root = root;
    req.query = query;
    req.recursive = recursive;
    req.show_hidden = show_hidden;
    // Each start takes the next id, so messages of an earlier search carry a smaller search_id.
    req.search_id = ++current_id_;
    req.cancel = std::make_shared<std::atomic<bool>>(false);
    current_cancel_ = req.cancel;
    current_active_ = true;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    current_finished_ = finished;
    // The lambda copies req with its shared cancel flag, and holds the shared queue, so the thread
    // needs nothing from the runner; finished is set once the worker returns.
    threads_.push_back(Thread{std::thread([req, queue = std::move(queue), finished] {
                                  _search_worker(req.root, req.query, req.recursive,
                                                 req.show_hidden, req.cancel, req.search_id,
                                                 queue);
                                  finished->store(true);
                              }),
                              finished});
    return req;
}

void SearchRunner::cancel()
{
    if (current_cancel_)
        current_cancel_->store(true);
    // Cleared even when no search has started.
    current_active_ = false;
}

bool SearchRunner::running() const
{
    // Reports only the latest search and is false before any start; unlike current_active_, it
    // stays true after cancel until that worker ends.
    return current_finished_ && !current_finished_->load();
}

void SearchRunner::reap_finished()
{
    for (auto it = threads_.begin(); it != threads_.end();) {
        // Only threads whose flag is set are joined, so the join waits at most for the thread to
        // leave its lambda.
        if (it->finished->load()) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

void SearchRunner::shutdown()
{
    cancel();
    // A cancelled walk stops at its next entry; one stuck in a slow file system call is
    // not waited for: it holds only values of its own and ends with the program.
    reap_finished();
    // Detaching lets the remaining thread objects be destroyed without std::terminate.
    for (Thread &t : threads_)
        t.thread.detach();
    threads_.clear();
}

}  // namespace kelvarin
