#pragma once
// Observable values of the explorer window: a widget bound to one shows its value, and
// the user's input into the widget changes the value.
#include <QString>
#include <functional>
#include <utility>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace kelvarin {

template <typename T>
class ObservableValue {
public:
    explicit ObservableValue(T initial = {}) : value_(std::move(initial)) {}
    ObservableValue(const ObservableValue &) = delete;
    ObservableValue &operator=(const ObservableValue &) = delete;

    const T &get() const { return value_; }
    void set(const T &value)
    {
        if (value == value_)
            return;
        value_ = value;
        // A watcher may add watchers; iterate over a copy.
        const auto watchers = watchers_;
        for (const auto &w : watchers)
            w(value_);
    }
    // Called after every change with the new value.
    void watch(std::function<void(const T &)> watcher) { watchers_.push_back(std::move(watcher)); }

private:
    T value_;
    std::vector<std::function<void(const T &)>> watchers_;
};

// The widget shows the value now and after every change. The bound value must outlive
// the widget.
void bind_label(QLabel *label, ObservableValue<QString> &value);
void bind_line_edit(QLineEdit *edit, ObservableValue<QString> &value);
void bind_check_box(QAbstractButton *box, ObservableValue<bool> &value);

}  // namespace kelvarin
