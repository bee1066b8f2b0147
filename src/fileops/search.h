#pragma once
// Search by name below a folder: the name matcher, the background walk that streams its
// hits to the explorer's task queue, and the small GUI-side bookkeeping of running searches.
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fileops/explorer_messages.h"
#include "files/file_helpers.h"

namespace kelvarin {

// Texts the window shows around a search.
inline const QString SEARCH_MODE_LABEL = QStringLiteral("Hasil Pencarian");
inline const QString FOLDER_MODE_LABEL = QStringLiteral("Folder");
// "Mencari “{query}” di {folder} ..."
QString search_started_text(const QString &query, const QString &folder);
// "Pencarian selesai: {total} hasil." or "Pencarian selesai dengan kesalahan: {error}"
QString search_done_text(qint64 total, const std::optional<QString> &error);
QString search_done_text(const SearchDone &done);

// The query is the search field's text with blanks trimmed at both ends.
QString search_query(const QString &field_text);

// Matches item names against a query, both case-folded (full Unicode folding). A query
// holding "*" or "?" is a shell-style pattern that must cover the whole name ("*", "?",
// "[abc]", "[a-z]", "[!abc]"; a "[" without a closing "]" is plain); any other query
// matches names that contain it.
class NameMatcher {
public:
    explicit NameMatcher(const QString &query);

    bool is_wildcard() const { return wildcard_; }
    bool matches(const QString &name) const;
    // The name already folded, as code points.
    bool matches_folded(std::u32string_view folded) const;

    // Folds a name and returns its code points (reusing `out`).
    static void fold_into(const QString &name, std::u32string &out);

private:
    struct Token {
        enum Kind : std::uint8_t { Literal, AnyOne, AnyRun, Set };
        explicit Token(Kind k) : kind(k) {}
        Kind kind;
        bool negated = false;
        char32_t ch = 0;
        // Ranges of a set, inclusive; single characters are ranges of one.
        std::vector<std::pair<char32_t, char32_t>> ranges;
    };
    bool set_contains(const Token &t, char32_t c) const;

    bool wildcard_ = false;
    std::u32string needle_;      // substring mode
    std::vector<Token> tokens_;  // wildcard mode
};

// What a search needs, as values: the worker gets a copy and never looks at the window.
struct SearchRequest {
    QString root;
    QString query;  // already trimmed, not empty
    bool recursive = true;
    bool show_hidden = false;
    quint64 search_id = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// Walks below `root` and posts SearchBatch messages and one SearchDone, all tagged with
// `search_id`, to `queue`. Once `cancel` is set it stops at its next check and posts
// nothing more. Runs on a background thread; touches nothing but the file system.
void _search_worker(const QString &root, const QString &query, bool recursive,
                    bool show_hidden, std::shared_ptr<std::atomic<bool>> cancel,
                    quint64 search_id, std::shared_ptr<ExplorerQueue> queue);

// A leading dot hides an item everywhere; on Windows the hidden attribute does as well.
bool is_hidden_item(const QString &path);

// The row of one hit: symbolic links followed for size, time and folder-ness; nothing when
// the item cannot be read.
std::optional<FileRow> search_row_from_path(const QString &path);

// GUI-thread side of searching, and the only place that holds its state: one cancellation
// flag per search, ids to tag messages, and the threads. Finished threads are joined; when
// the runner goes away the others are cancelled and let go, never waited for.
class SearchRunner {
public:
    SearchRunner() = default;
    SearchRunner(const SearchRunner &) = delete;
    SearchRunner &operator=(const SearchRunner &) = delete;
    ~SearchRunner();

    // Cancels the running search, if any, and starts a new one; returns its request
    // (with its id and flag).
    SearchRequest start(const QString &root, const QString &query, bool recursive,
                        bool show_hidden, std::shared_ptr<ExplorerQueue> queue);
    // Sets the current search's flag (clear_search, navigate, closing the window); from
    // then on no search is current.
    void cancel();
    // Whether a message belongs to the search that is running now; messages of cancelled
    // or superseded searches are to be dropped.
    bool is_current(quint64 search_id) const
    {
        return current_active_ && search_id != 0 && search_id == current_id_;
    }
    quint64 current_id() const { return current_id_; }
    // The flag of the latest search (set once it is cancelled); null before the first.
    const std::shared_ptr<std::atomic<bool>> &cancel_flag() const { return current_cancel_; }
    // Whether the current search is still walking (for tests and the status of the window).
    bool running() const;
    // Cancels every search and lets their threads go without waiting (closing the window).
    void shutdown();

private:
    struct Thread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void reap_finished();

    quint64 current_id_ = 0;
    bool current_active_ = false;
    std::shared_ptr<std::atomic<bool>> current_cancel_;
    std::shared_ptr<std::atomic<bool>> current_finished_;
    std::vector<Thread> threads_;
};

}  // namespace kelvarin
