#pragma once
// What a person reads when a server task fails: an Indonesian sentence for the common
// failures, the library's or server's own text kept after it.
#include <QString>
#include <QtGlobal>

#include <exception>

namespace kelvarin {

// What the exception's type already tells, before its text is looked at.
enum class FailureKind { Other, Connection, Timeout };

// A transfer under way when the failure came: which way, and the bytes of its current file
// moved so far (negative: not known).
struct TransferContext {
    enum Direction { None, Upload, Download } direction = None;
    qint64 bytes_done = -1;
};

// A failed task as told to the user. `sentence` is empty when no sentence fits: the original
// text is then shown alone (it may be one of our own Indonesian messages).
struct TaskFailure {
    QString sentence;
    QString original;
    // The sentence, then the original as its details; the original alone without a sentence.
    QString box_text() const;
    // One line for the log: the sentence, then the original in brackets.
    QString log_text() const;
};

// The sentence for a failure of this kind with this text, or empty. During a transfer a lost
// connection says which way files moved and how much of the current file got through.
QString failure_sentence(FailureKind kind, const QString &original, const TransferContext &transfer = {});

// The kind an exception's type tells.
FailureKind failure_kind(const std::exception &e);

TaskFailure describe_failure(FailureKind kind, const QString &original, const TransferContext &transfer = {});

}  // namespace kelvarin
