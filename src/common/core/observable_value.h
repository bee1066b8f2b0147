#pragma once
// A value the windows' widgets can be bound to (common/widgets/bindings.h): watchers
// hear every change. No widgets here, so rules and sessions can hold one.
#include <QString>
#include <functional>
#include <utility>
#include <vector>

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

}  // namespace kelvarin
