#pragma once
// The one way the windows run short work off the GUI thread: the work gets values only,
// and its result is handed to `apply` on the owner's thread while the owner still lives.
// A result whose owner is gone is dropped with the watcher.
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace kelvarin {

// `work` runs on the shared pool and must not throw; `apply` runs on the owner's thread.
template <typename Work, typename Apply>
void run_then(QObject *owner, Work work, Apply apply)
{
    using Result = std::invoke_result_t<Work>;
    auto *watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, apply = std::move(apply)]() mutable {
                         watcher->deleteLater();
                         apply(watcher->result());
                     });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), std::move(work)));
}

}  // namespace kelvarin
