#include "remote_ftp/session/transfer_walks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "files/error.h"
#include "files/file_helpers.h"
#include "files/names.h"
#include "files/natural_key.h"
#include "remote_ftp/access/remote_paths.h"

namespace kelvarin {

namespace {

std::filesystem::path to_fs(const QString &path)
{
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    // Local names are bytes; keep them as the file system gave them.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString from_fs(const std::filesystem::path &path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// Children in the order the system gives them, hidden and system files included.
QStringList child_names(const QString &folder)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(to_fs(folder), ec);
    QStringList names;
    const auto fail = [&] {
        throw Error(QStringLiteral("Folder lokal tidak dapat dibaca: ") + folder + QStringLiteral(" (")
                    + QString::fromLocal8Bit(ec.message().c_str()) + QLatin1Char(')'));
    };
    if (ec)
        fail();
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        names << from_fs(it->path().filename());
    }
    if (ec)
        fail();
    return names;
}

// Throws Error naming entry when the access layer marked it, or problem_of finds its name
// unfit.
void require_name(const RemoteEntry &entry, QString (*problem_of)(const QString &))
{
    RemoteEntry checked = entry;
    if (checked.names_itself())
        checked.name_problem = problem_of(entry.name);
    if (!checked.names_itself())
        throw Error(refused_entry_message(checked));
}

}  // namespace

QString unique_name_in_set(const QString &name, const QSet<QString> &used)
{
    if (!used.contains(case_fold(name)))
        return name;
    for (quint64 index = 1;; ++index) {
        const QString candidate = copy_name(name, index);
        if (!used.contains(case_fold(candidate)))
            return candidate;
    }
}

QString local_component_problem(const QString &name)
{
    return name_problem(name, NameKind::LocalComponent);
}

void require_local_name(const RemoteEntry &entry)
{
    require_name(entry, local_component_problem);
}

void require_server_name(const RemoteEntry &entry)
{
    // Listings of our clients mark such names already; a listing from elsewhere may not.
    require_name(entry, listed_name_problem);
}

int TransferPlan::files() const
{
    return int(std::count_if(steps.begin(), steps.end(), [](const Step &s) { return !s.is_dir; }));
}

void TransferTally::report(qint64 bytes_done, qint64 bytes_total) const
{
    if (progress)
        progress(files_done, files_total, bytes_done, bytes_total);
}

namespace {

void plan_upload_into(TransferPlan &plan, const QString &local_path, const QString &remote_path)
{
    const QFileInfo info(local_path);
    if (info.isFile()) {
        plan.steps.push_back({local_path, remote_path, false, info.size()});
        return;
    }
    plan.steps.push_back({local_path, remote_path, true, 0});
    for (const QString &child : child_names(local_path))
        plan_upload_into(plan, QDir(local_path).filePath(child), remote_join(remote_path, child));
}

void plan_download_into(RemoteClientBase &client, TransferPlan &plan, const RemoteEntry &entry,
                        const QString &relative)
{
    plan.steps.push_back({entry.path, relative, entry.is_dir, entry.is_dir ? 0 : entry.size});
    if (!entry.is_dir)
        return;
    const std::vector<RemoteEntry> children = client.listdir(entry.path);
    for (const RemoteEntry &child : children)
        require_local_name(child);
    for (const RemoteEntry &child : children)
        plan_download_into(client, plan, child,
                           relative.isEmpty() ? child.name : relative + QLatin1Char('/') + child.name);
}

// The byte sink of one file: the tally's counts with this file's bytes.
ByteProgress file_progress(const TransferTally &tally, qint64 size)
{
    if (!tally.progress)
        return {};
    return [&tally, size](qint64 done) { tally.report(done, std::max(size, done)); };
}

}  // namespace

TransferPlan plan_upload(const QString &local_path, const QString &remote_path)
{
    TransferPlan plan;
    plan_upload_into(plan, local_path, remote_path);
    return plan;
}

TransferPlan plan_download(RemoteClientBase &client, const RemoteEntry &entry)
{
    TransferPlan plan;
    plan_download_into(client, plan, entry, QString());
    return plan;
}

int run_upload(RemoteClientBase &client, const TransferPlan &plan, const TransferLog &log, TransferTally &tally)
{
    for (const TransferPlan::Step &step : plan.steps) {
        if (step.is_dir) {
            try {
                client.mkdir(step.target);
            } catch (const std::exception &) {
            }
            continue;
        }
        tally.report(0, step.size);
        client.upload_file(step.source, step.target, file_progress(tally, step.size));
        ++tally.files_done;
        tally.report(step.size, step.size);
        if (log)
            log(QStringLiteral("UPLOAD: ") + step.source + QStringLiteral(" → ") + step.target);
    }
    return int(plan.steps.size());
}

int run_download(RemoteClientBase &client, const TransferPlan &plan, const QString &local_root,
                 const TransferLog &log, TransferTally &tally)
{
    for (const TransferPlan::Step &step : plan.steps) {
        const QString local = step.target.isEmpty() ? local_root : QDir(local_root).filePath(step.target);
        if (step.is_dir) {
            if (!QDir().mkpath(local))
                throw Error(QStringLiteral("Folder lokal tidak dapat dibuat: ") + local);
            continue;
        }
        tally.report(0, step.size);
        client.download_file(step.source, local, file_progress(tally, step.size));
        ++tally.files_done;
        tally.report(step.size, step.size);
        if (log)
            log(QStringLiteral("DOWNLOAD: ") + step.source + QStringLiteral(" → ") + local);
    }
    return int(plan.steps.size());
}

int upload_job(RemoteClientBase &client, const QStringList &sources, const QString &destination,
               QSet<QString> used, const TransferLog &log, const TransferProgress &progress)
{
    std::vector<TransferPlan> plans;
    TransferTally tally{0, 0, progress};
    for (const QString &source : sources) {
        const QString name = unique_name_in_set(QFileInfo(source).fileName(), used);
        used.insert(case_fold(name));
        plans.push_back(plan_upload(source, remote_join(destination, name)));
        tally.files_total += plans.back().files();
    }
    tally.report(0, 0);
    int count = 0;
    for (const TransferPlan &plan : plans)
        count += run_upload(client, plan, log, tally);
    return count;
}

int download_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries, const QString &folder,
                 const TransferLog &log, const TransferProgress &progress)
{
    std::vector<TransferPlan> plans;
    TransferTally tally{0, 0, progress};
    for (const RemoteEntry &entry : entries) {
        require_local_name(entry);
        plans.push_back(plan_download(client, entry));
        tally.files_total += plans.back().files();
    }
    tally.report(0, 0);
    int count = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Chosen only now, so an earlier entry's folder counts as taken.
        const QString target = unique_local_destination(QDir(folder).filePath(entries[i].name));
        count += run_download(client, plans[i], target, log, tally);
    }
    return count;
}

namespace {

void plan_delete_into(RemoteClientBase &client, const RemoteEntry &entry, std::vector<RemoteEntry> &order)
{
    require_server_name(entry);
    if (entry.is_dir) {
        const std::vector<RemoteEntry> children = client.listdir(entry.path);
        for (const RemoteEntry &child : children)
            require_server_name(child);
        for (RemoteEntry child : children) {
            // The path comes from the checked name, never from the listing as given.
            child.path = remote_join(entry.path, child.name);
            plan_delete_into(client, child, order);
        }
    }
    order.push_back(entry);
}

}  // namespace

std::vector<RemoteEntry> plan_delete(RemoteClientBase &client, const RemoteEntry &entry)
{
    std::vector<RemoteEntry> order;
    plan_delete_into(client, entry, order);
    return order;
}

int run_delete(RemoteClientBase &client, const std::vector<RemoteEntry> &order, const TransferLog &log,
               TransferTally &tally)
{
    for (const RemoteEntry &entry : order) {
        tally.report(0, 0);
        if (entry.is_dir)
            client.remove_dir(entry.path);
        else
            client.remove_file(entry.path);
        ++tally.files_done;
        if (log)
            log((entry.is_dir ? QStringLiteral("RMDIR server: ") : QStringLiteral("DELETE server: ")) + entry.path);
    }
    tally.report(0, 0);
    return int(order.size());
}

int delete_job(RemoteClientBase &client, const std::vector<RemoteEntry> &entries, const TransferLog &log,
               const TransferProgress &progress)
{
    std::vector<std::vector<RemoteEntry>> plans;
    int total = 0;
    for (const RemoteEntry &entry : entries) {
        plans.push_back(plan_delete(client, entry));
        total += int(plans.back().size());
    }
    TransferTally tally{0, total, progress};
    int count = 0;
    for (const auto &plan : plans)
        count += run_delete(client, plan, log, tally);
    return count;
}

}  // namespace kelvarin
