#include "remote_ftp/access/credential_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace kelvarin {

namespace {

// Jobs abandoned after the time limit. They delete themselves when they finish at last;
// deleting one earlier would leave the backend calling into freed memory.
QList<QPointer<QKeychain::Job>> &abandoned_jobs()
{
    static QList<QPointer<QKeychain::Job>> jobs;
    return jobs;
}

bool any_abandoned_pending()
{
    auto &jobs = abandoned_jobs();
    jobs.removeIf([](const QPointer<QKeychain::Job> &job) { return job.isNull(); });
    return !jobs.isEmpty();
}

bool usable()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread() && !any_abandoned_pending();
}

// Runs the job until it finishes or the time limit passes; `on_finished` reads its result
// while the job is still alive. Returns false on time-out; the job then owns itself.
template <typename OnFinished>
bool run_job(QKeychain::Job *job, OnFinished on_finished)
{
    job->setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    // The loop is the context object: when it goes out of scope the connection goes too,
    // so a job that finishes late never touches this stack frame.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *done) {
        finished = true;
        on_finished(done);
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(CREDENTIAL_STORE_TIMEOUT_MS);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        job->setAutoDelete(true);
        abandoned_jobs().append(QPointer<QKeychain::Job>(job));
        return false;
    }
    // Finished jobs are done with their backend by the time the loop returns.
    delete job;
    return true;
}

}  // namespace

bool credential_store_stuck()
{
    return any_abandoned_pending();
}

bool credential_store_set(const QString &service, const QString &account, const QString &secret)
{
    if (!usable())
        return false;
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setTextData(secret);
    bool ok = false;
    run_job(job, [&](QKeychain::Job *done) { ok = done->error() == QKeychain::NoError; });
    return ok;
}

std::optional<QString> credential_store_get(const QString &service, const QString &account)
{
    if (!usable())
        return std::nullopt;
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    std::optional<QString> result;
    run_job(job, [&](QKeychain::Job *done) {
        if (done->error() == QKeychain::NoError)
            result = static_cast<QKeychain::ReadPasswordJob *>(done)->textData();
    });
    return result;
}

bool credential_store_delete(const QString &service, const QString &account)
{
    if (!usable())
        return false;
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    bool ok = false;
    run_job(job, [&](QKeychain::Job *done) { ok = done->error() == QKeychain::NoError; });
    return ok;
}

}  // namespace kelvarin
