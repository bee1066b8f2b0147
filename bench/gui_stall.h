#pragma once
// Shared by the GUI benchmarks: the longest stall of the GUI thread while a user action
// runs (the largest gap between ticks of a 10 ms timer), and an event loop that waits for
// a condition.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvarin::bench {

struct StallMeter {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;

    StallMeter()
    {
        timer.setInterval(10);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
    }
    void start()
    {
        worst = 0;
        clock.start();
        last = 0;
        timer.start();
    }
    qint64 stop()
    {
        timer.stop();
        return std::max(worst, clock.elapsed() - last);
    }
};

// An application that also measures the GUI thread's own CPU time in each outermost event
// it dispatches: unlike the timer gaps, this stays meaningful on a machine busy with other
// work, and it names the receiver of the longest one.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (depth_++ > 0) {
            const bool r = QApplication::notify(receiver, event);
            --depth_;
            return r;
        }
        // Named before the dispatch: a deferred delete destroys the receiver.
        std::string what = std::string(receiver->metaObject()->className()) + " event " +
                           std::to_string(int(event->type()));
        const double start = cpu_ms();
        const bool r = QApplication::notify(receiver, event);
        --depth_;
        const double spent = cpu_ms() - start;
        total_cpu_ms[what] += spent;
        ++events;
        if (spent > worst_cpu_ms) {
            worst_cpu_ms = spent;
            worst_what = std::move(what);
        }
        return r;
    }
    void reset()
    {
        worst_cpu_ms = 0;
        worst_what.clear();
        total_cpu_ms.clear();
        events = 0;
    }
    // The receivers that took the most CPU time since the last reset, as text.
    std::string top(int n) const
    {
        std::vector<std::pair<double, std::string>> all;
        for (const auto &[what, ms] : total_cpu_ms)
            all.emplace_back(ms, what);
        std::sort(all.rbegin(), all.rend());
        std::string out;
        for (int i = 0; i < n && i < int(all.size()); ++i)
            out += all[i].second + " " + std::to_string(int(all[i].first)) + " ms; ";
        return out;
    }

    double worst_cpu_ms = 0;
    std::string worst_what;
    std::map<std::string, double> total_cpu_ms;
    long events = 0;

    static double thread_cpu_ms() { return cpu_ms(); }

private:
    static double cpu_ms()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    }
    int depth_ = 0;
};

// Runs the event loop until done() holds; false after timeout_ms. It sleeps between events
// (processEvents with a time limit would return at once and spin, taking a core from the
// workers being timed); a 5 ms tick wakes it to look again.
inline bool wait_for(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (t.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The figures of one user action timed over several runs.
struct GuiRuns {
    qint64 best_ms = -1;
    qint64 worst_stall_ms = 0;
    double worst_event_cpu_ms = 0;
    std::string worst_event;
};

// Times `runs` runs of a user action: prepare() sets the stage untimed, act() is the action
// (its own CPU time counts as an event), done() says it has landed. Each run's time and
// busiest receivers go to stderr as "{name} run N". False when a run did not land within
// timeout_ms (or prepare() failed); what was measured so far stays in out.
inline bool time_gui_runs(TimedApplication &app, int runs, const char *name, const std::function<bool()> &prepare,
                          const std::function<void()> &act, const std::function<bool()> &done, int timeout_ms,
                          GuiRuns &out)
{
    StallMeter meter;
    for (int run = 0; run < runs; ++run) {
        if (!prepare())
            return false;
        meter.start();
        app.reset();
        QElapsedTimer t;
        t.start();
        const double before = TimedApplication::thread_cpu_ms();
        act();
        app.worst_cpu_ms = std::max(app.worst_cpu_ms, TimedApplication::thread_cpu_ms() - before);
        if (!wait_for(done, timeout_ms))
            return false;
        const qint64 elapsed = t.elapsed();
        out.worst_stall_ms = std::max(out.worst_stall_ms, meter.stop());
        std::fprintf(stderr, "%s run %d: %lld ms, %ld events; GUI CPU by receiver: %s\n", name, run,
                     static_cast<long long>(elapsed), app.events, app.top(5).c_str());
        if (app.worst_cpu_ms > out.worst_event_cpu_ms) {
            out.worst_event_cpu_ms = app.worst_cpu_ms;
            out.worst_event = app.worst_what;
        }
        out.best_ms = out.best_ms < 0 ? elapsed : std::min(out.best_ms, elapsed);
    }
    return true;
}

}  // namespace kelvarin::bench
