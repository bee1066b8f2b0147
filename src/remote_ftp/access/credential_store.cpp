#include "remote_ftp/access/credential_store.h"

#include <QCoreApplication>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvarin {

namespace {

// Jobs run on a thread of their own with its own event loop: the caller waits for the
// result without running any event loop of its thread, so no timer or queued call of the
// window can run in the middle of a save or a read.
QObject *keyring_context()
{
    static QObject *context = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("keyring"));
        thread->start();
        auto *object = new QObject;
        object->moveToThread(thread);
        // At exit the thread is stopped if it can be; one stuck in a job is left to the
        // end of the process.
        qAddPostRoutine([] {
            QThread *running = keyring_context()->thread();
            running->quit();
            running->wait(2000);
        });
        return object;
    }();
    return context;
}

// Jobs that ran past the time limit and have not finished yet.
std::atomic<int> &abandoned_pending()
{
    static std::atomic<int> count{0};
    return count;
}

bool usable()
{
    return QCoreApplication::instance() != nullptr && abandoned_pending() == 0;
}

// What a job reports, kept apart from the caller's frame, which may be gone by the time
// a late job finishes.
struct JobState {
    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    bool abandoned = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

// Makes the job on the keyring thread, runs it there and waits for it up to the time
// limit. Returns the state when it finished in time, nothing otherwise.
std::shared_ptr<JobState> run_job(std::function<QKeychain::Job *()> make)
{
    auto state = std::make_shared<JobState>();
    QMetaObject::invokeMethod(
        keyring_context(),
        [state, make] {
            QKeychain::Job *job = make();
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, job, [state](QKeychain::Job *done) {
                std::lock_guard guard(state->mutex);
                state->error = done->error();
                if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done))
                    state->text = read->textData();
                state->finished = true;
                if (state->abandoned)
                    --abandoned_pending();
                state->finished_cv.notify_all();
            });
            job->start();
        },
        Qt::QueuedConnection);
    std::unique_lock guard(state->mutex);
    if (!state->finished_cv.wait_for(guard, std::chrono::milliseconds(CREDENTIAL_STORE_TIMEOUT_MS),
                                     [&] { return state->finished; })) {
        state->abandoned = true;
        ++abandoned_pending();
        return nullptr;
    }
    return state;
}

}  // namespace

bool credential_store_stuck()
{
    return abandoned_pending() > 0;
}

bool credential_store_set(const QString &service, const QString &account, const QString &secret)
{
    if (!usable())
        return false;
    const auto state = run_job([service, account, secret]() -> QKeychain::Job * {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setTextData(secret);
        return job;
    });
    return state && state->error == QKeychain::NoError;
}

std::optional<QString> credential_store_get(const QString &service, const QString &account)
{
    if (!usable())
        return std::nullopt;
    const auto state = run_job([service, account]() -> QKeychain::Job * {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        return job;
    });
    if (!state || state->error != QKeychain::NoError)
        return std::nullopt;
    return state->text;
}

bool credential_store_delete(const QString &service, const QString &account)
{
    if (!usable())
        return false;
    const auto state = run_job([service, account]() -> QKeychain::Job * {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        return job;
    });
    return state && state->error == QKeychain::NoError;
}

}  // namespace kelvarin
