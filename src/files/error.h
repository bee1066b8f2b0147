#pragma once
// The one exception type of the program: it carries the text the user reads.
#include <QString>
#include <stdexcept>

namespace kelvarin {

class Error : public std::runtime_error {
public:
    explicit Error(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message)
    {
    }
    const QString &message() const noexcept { return message_; }

private:
    QString message_;
};

}  // namespace kelvarin
