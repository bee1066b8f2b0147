// Comparing the two panes ("Bandingkan") and making one side match the other
// ("Sinkronkan"). The rules live in the session's folder_compare and sync_plan; this file
// draws the marks, holds the options and runs the work as tasks.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include <system_error>
#include <thread>
#include <utility>

#include "common/core/run_then.h"
#include "common/widgets/prompts.h"
#include "files/file_kinds.h"
#include "remote_ftp/access/ftp_client.h"
#include "remote_ftp/access/sftp_client.h"
#include "remote_ftp/session/bookmark_form.h"
#include "remote_ftp/session/sync_plan.h"
#include "remote_ftp/window/remote_window.h"

namespace kelvarin {

// A planned sync as the preview showed it, and the connection it was planned on.
struct RemoteFTPWindow::SyncPreview {
    // The actions that _sync_start runs, as listed in the preview.
    SyncPlan plan;
    // _sync_start refuses the plan when this is no longer the window's client.
    std::shared_ptr<RemoteClientBase> client;
    QStringList lines;
    QString summary;
};

namespace {

// Light tints under the lists' fixed dark text: each keeps the text readable whatever the
// system palette, and none is the selection's blue.
QColor mark_colour(CompareMark mark)
{
    // Same and None give an invalid QColor. The delegate then paints no tint, and legend_chip
    // falls back to white.
    switch (mark) {
    case CompareMark::OnlyHere: return QColor(0xDB, 0xEA, 0xFE);
    case CompareMark::NewerHere: return QColor(0xDC, 0xFC, 0xE7);
    case CompareMark::OlderHere: return QColor(0xFE, 0xF3, 0xC7);
    case CompareMark::DifferentSize: return QColor(0xFE, 0xE2, 0xE2);
    case CompareMark::CaseOnly: return QColor(0xED, 0xE9, 0xFE);
    case CompareMark::KindDiffers: return QColor(0xFC, 0xE7, 0xF3);
    case CompareMark::ContentDiffers: return QColor(0xFF, 0xED, 0xD5);
    case CompareMark::Same:
    case CompareMark::None: break;
    }
    return {};
}

// Paints a compared row's tint and puts the mark's sign before its name.
class CompareMarkDelegate : public QStyledItemDelegate {
public:
    // mark_of_ maps a view row to its mark. It runs for every painted cell, so it is kept to a
    // hash lookup (compare_mark_of).
    CompareMarkDelegate(QObject *parent, std::function<CompareMark(int row)> mark_of)
        : QStyledItemDelegate(parent), mark_of_(std::move(mark_of))
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const CompareMark mark = mark_of_(index.row());
        const QColor tint = mark_colour(mark);
        // Selected rows show only the selection colour. For other rows the tint is filled first
        // and the default paint draws the row over it.
        if (tint.isValid() && !(option.state & QStyle::State_Selected))
            painter->fillRect(option.rect, tint);
        QStyledItemDelegate::paint(painter, option, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only the name column carries the sign.
        if (index.column() != 0)
            return;
        const CompareMark mark = mark_of_(index.row());
        // The shown text becomes the sign, a space, then the name.
        if (mark != CompareMark::None)
            option->text = compare_mark_sign(mark) + QLatin1Char(' ') + option->text;
    }

private:
    std::function<CompareMark(int row)> mark_of_;
};

// The legend's short words; Detail gives the whole text.
QString legend_words(CompareMark mark)
{
    // Marks without a short word here fall back to their full text from compare_mark_text.
    switch (mark) {
    case CompareMark::NewerHere: return QStringLiteral("lebih baru");
    case CompareMark::OlderHere: return QStringLiteral("lebih lama");
    case CompareMark::DifferentSize: return QStringLiteral("ukuran beda");
    case CompareMark::CaseOnly: return QStringLiteral("huruf beda");
    case CompareMark::KindDiffers: return QStringLiteral("file/folder");
    case CompareMark::ContentDiffers: return QStringLiteral("isi beda");
    default: return compare_mark_text(mark);
    }
}

QLabel *legend_chip(CompareMark mark)
{
    // The full text goes in the tooltip, and the chip shows only the sign and the short words.
    auto *chip = new QLabel(compare_mark_sign(mark) + QLatin1Char(' ') + legend_words(mark));
    // The shared object name is how _arrange_legend finds every chip.
    chip->setObjectName(QStringLiteral("compare_legend_chip"));
    chip->setToolTip(compare_mark_text(mark));
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    chip->setTextFormat(Qt::PlainText);
    const QColor tint = mark_colour(mark);
    // Marks without a tint get a white chip.
    chip->setStyleSheet(QStringLiteral("QLabel { color: #111827; border: 1px solid #94A3B8; padding: 1px 5px; background: ") +
                        (tint.isValid() ? tint.name() : QStringLiteral("#FFFFFF")) + QStringLiteral("; }"));
    return chip;
}

// The marks of both panes from compared items of the shown folders.
std::shared_ptr<RemoteFTPWindow::CompareMarks> make_marks(const std::vector<ComparedItem> &shown,
                                                          const std::vector<ComparedItem> &all, const TimeRules &rules)
{
    // shown fills each pane's path-to-mark map, and all feeds the summary and the log. For a
    // recursive compare, shown is only the top level and all is the whole tree.
    auto marks = std::make_shared<RemoteFTPWindow::CompareMarks>();
    marks->tolerance = tolerance_text(rules);
    marks->local.reserve(qsizetype(shown.size()));
    marks->remote.reserve(qsizetype(shown.size()));
    for (const ComparedItem &item : shown) {
        // An item present on one side only gets a mark on that side only.
        if (item.local)
            marks->local.insert(item.local->path, {item.local_mark, item.rule});
        if (item.remote)
            marks->remote.insert(item.remote->path, {item.server_mark, item.rule});
    }
    marks->summary = compare_summary(all);
    // The log takes at most 300 item lines, then one closing line.
    constexpr int kLogged = 300;
    for (const ComparedItem &item : all) {
        // Items whose local mark is Same or ContentDiffers are left out of the log.
        if (item.local_mark == CompareMark::Same || item.local_mark == CompareMark::ContentDiffers)
            continue;
        // The closing line is added only when a 301st logged item exists, so exactly 300 items
        // give no closing line.
        if (marks->log_lines.size() == kLogged) {
            marks->log_lines << QStringLiteral("… dan item lain yang berbeda.");
            break;
        }
        // An item with a local side logs its local mark. A server-only item logs its server mark.
        const CompareMark mark = item.local ? item.local_mark : item.server_mark;
        marks->log_lines << printable_name(item.relative) + QStringLiteral(": ") + compare_mark_text(mark) +
                                (item.local ? QStringLiteral(" (lokal)") : QStringLiteral(" (server)")) +
                                QStringLiteral(" — ") + item.rule;
    }
    return marks;
}

// Freeing the marks of 200,000 rows is work too: it goes to a thread of its own.
void release_in_background(std::shared_ptr<const RemoteFTPWindow::CompareMarks> old)
{
    if (!old)
        return;
    try {
        // The thread's lambda holds the reference. If it is the last one, the marks are destroyed
        // when that thread ends.
        std::thread([old = std::move(old)] {}).detach();
    } catch (const std::system_error &) {
        // No thread to be had: freed here.
    }
}

QString server_time_source(const QString &protocol)
{
    // Any protocol other than SFTP is taken as an MLSD listing.
    return protocol == QLatin1String("SFTP") ? QStringLiteral("SFTP, UTC") : QStringLiteral("MLSD, UTC");
}

}  // namespace

void RemoteFTPWindow::_build_compare_controls()
{
    for (QTreeView *list : {local_tree, remote_tree}) {
        const bool remote = list == remote_tree;
        // Parenting the delegate to the list deletes it along with the list.
        list->setItemDelegate(new CompareMarkDelegate(list, [this, remote](int row) {
            if (!compare_marks)
                return CompareMark::None;
            if (remote)
                return row < remote_entries->size() ? compare_mark_of(remote_entries->at(row).path, true)
                                                    : CompareMark::None;
            return row < local_entries->size() ? compare_mark_of(local_entries->at(row).path, false)
                                               : CompareMark::None;
        }));
    }

    auto *grid = qobject_cast<QGridLayout *>(centralWidget() ? centralWidget()->layout() : nullptr);
    // Without a grid as the central layout, only the delegates are installed and no bar is added.
    if (!grid)
        return;
    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("compare_bar"));
    auto *rows = new QVBoxLayout(bar);
    rows->setContentsMargins(6, 3, 8, 3);
    rows->setSpacing(3);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(_button(QStringLiteral("Bandingkan"), 86, 27, [this] { compare_folders(); }));
    row->addWidget(_button(QStringLiteral("Sinkronkan"), 86, 27, [this] { synchronize_folders(); }));
    auto *recursive = new QCheckBox(QStringLiteral("Termasuk subfolder"));
    recursive->setObjectName(QStringLiteral("compare_recursive_var"));
    connect(recursive, &QCheckBox::toggled, this, [this](bool on) { compare_recursive_var.set(on); });
    row->addWidget(recursive);
    auto *tolerance_caption = new QLabel(QStringLiteral("Toleransi waktu (detik):"));
    row->addWidget(tolerance_caption);
    auto *tolerance = new QSpinBox;
    tolerance->setObjectName(QStringLiteral("compare_tolerance_var"));
    // The tolerance ranges from zero to one day in seconds.
    tolerance->setRange(0, 86400);
    tolerance->setValue(compare_tolerance_var.get());
    connect(tolerance, &QSpinBox::valueChanged, this, [this](int value) { compare_tolerance_var.set(value); });
    row->addWidget(tolerance);
    row->addWidget(_button(QStringLiteral("Hapus Tanda"), 86, 27, [this] { clear_compare_marks(); }));
    QPushButton *stop = _button(QStringLiteral("Hentikan"), 76, 27, [this] { stop_compare_sync(); });
    // Stops a compare or a sync, not any task: a name of its own.
    stop->setObjectName(QStringLiteral("compare_stop"));
    // The button stays hidden until _compare_task_began shows it for a compare or sync task.
    stop->hide();
    compare_stop_button_ = stop;
    row->addWidget(stop);
    row->addStretch(1);
    rows->addLayout(row);

    compare_legend_ = new QFrame;
    compare_legend_->setObjectName(QStringLiteral("compare_legend"));
    // One row of chips, or two at a font where one would not fit (_arrange_legend).
    auto *legend = new QVBoxLayout(compare_legend_);
    legend->setContentsMargins(0, 0, 0, 0);
    legend->setSpacing(4);
    // Two empty rows are made once. _arrange_legend fills them and refills them later.
    for (int i = 0; i < 2; ++i) {
        auto *legend_row = new QHBoxLayout;
        legend_row->setSpacing(4);
        legend->addLayout(legend_row);
    }
    for (const CompareMark mark : compare_marks_in_legend())
        legend_chip(mark)->setParent(compare_legend_);
    // The label's text is set when marks land.
    compare_tolerance_label_ = new QLabel(compare_legend_);
    compare_tolerance_label_->setObjectName(QStringLiteral("compare_tolerance_label"));
    compare_tolerance_label_->setTextFormat(Qt::PlainText);
    _arrange_legend();
    // The legend stays hidden until the first marks land.
    compare_legend_->hide();
    rows->addWidget(compare_legend_);
    // Added on a new row below everything already in the grid.
    grid->addWidget(bar, grid->rowCount(), 0);
}

void RemoteFTPWindow::_arrange_legend()
{
    if (!compare_legend_ || !compare_tolerance_label_)
        return;
    // These casts rely on the layout built in _build_compare_controls: a vertical box whose items
    // 0 and 1 are the two row layouts.
    auto *rows = static_cast<QVBoxLayout *>(compare_legend_->layout());
    auto *first = static_cast<QHBoxLayout *>(rows->itemAt(0)->layout());
    auto *second = static_cast<QHBoxLayout *>(rows->itemAt(1)->layout());
    const QList<QLabel *> chips =
        compare_legend_->findChildren<QLabel *>(QStringLiteral("compare_legend_chip"), Qt::FindDirectChildrenOnly);
    // The sum is the tolerance label plus each chip with its spacing.
    int width = compare_tolerance_label_->sizeHint().width();
    for (QLabel *chip : chips)
        width += chip->sizeHint().width() + first->spacing();
    // Every chip is read whole: when one row would be wider than the window may get, the
    // chips take two.
    const bool two_rows = width > kLeastWidth - 40;
    // Both rows are emptied first, including their old stretches, so layout items never pile up
    // across calls.
    for (QHBoxLayout *row : {first, second})
        while (QLayoutItem *item = row->takeAt(0))
            delete item;  // the widget stays; only its place goes
    // Example: 7 chips over two rows put 4 in the first row and 3 in the second.
    const qsizetype split = two_rows ? (chips.size() + 1) / 2 : chips.size();
    for (qsizetype i = 0; i < chips.size(); ++i)
        (i < split ? first : second)->addWidget(chips[i]);
    (two_rows ? second : first)->addWidget(compare_tolerance_label_);
    // The trailing stretches keep the chips packed to the left.
    first->addStretch(1);
    second->addStretch(1);
}

// Returns None when there are no marks or the path is not in the pane's map.
CompareMark RemoteFTPWindow::compare_mark_of(const QString &path, bool remote) const
{
    if (!compare_marks)
        return CompareMark::None;
    const auto &marks = remote ? compare_marks->remote : compare_marks->local;
    const auto found = marks.constFind(path);
    return found == marks.constEnd() ? CompareMark::None : found->mark;
}

// Gives an empty text when the path has no mark, so the Detail tab adds nothing for it.
QString RemoteFTPWindow::_compare_detail(const QString &path, bool remote) const
{
    if (!compare_marks)
        return {};
    const auto &marks = remote ? compare_marks->remote : compare_marks->local;
    const auto found = marks.constFind(path);
    if (found == marks.constEnd())
        return {};
    return QStringLiteral("\n\nBandingkan: ") + compare_mark_text(found->mark) + QStringLiteral("\nAturan: ") +
           found->rule + QStringLiteral("\n") + compare_marks->tolerance;
}

// The caller must pass non-null marks, because compare_marks is read right after the swap. The old
// marks are freed off this thread.
void RemoteFTPWindow::_land_compare_marks(std::shared_ptr<const CompareMarks> marks)
{
    release_in_background(std::exchange(compare_marks, std::move(marks)));
    if (compare_tolerance_label_)
        compare_tolerance_label_->setText(compare_marks->tolerance);
    _arrange_legend();
    if (compare_legend_)
        compare_legend_->show();
    const QString head = compare_marks->stopped ? QStringLiteral("Perbandingan dihentikan: ")
                                                : QStringLiteral("Perbandingan: ");
    status_var.set(head + compare_marks->summary);
    _log(head + compare_marks->summary + QStringLiteral(" (") + compare_marks->tolerance + QLatin1Char(')'));
    for (const QString &line : compare_marks->log_lines)
        _log(QStringLiteral("  ") + line);
    // Repainting the viewports makes the delegates read the new marks.
    for (QTreeView *list : {local_tree, remote_tree})
        list->viewport()->update();
}

void RemoteFTPWindow::clear_compare_marks()
{
    // The counter goes up even when there are no marks, so a compare still running lands nowhere.
    // Example: started at 5, cleared to 6, its result carries 5 and is dropped.
    ++compare_request_;
    if (!compare_marks)
        return;
    release_in_background(std::exchange(compare_marks, nullptr));
    if (compare_legend_)
        compare_legend_->hide();
    for (QTreeView *list : {local_tree, remote_tree})
        list->viewport()->update();
}

void RemoteFTPWindow::_compare_listing_changed()
{
    clear_compare_marks();
}

void RemoteFTPWindow::stop_compare_sync()
{
    // Acts only while the running task is the compare or sync that _compare_task_began recorded.
    // Other tasks keep running.
    if (compare_stop_ && busy() && tasks_.running() == compare_task_) {
        // compare_trees and run_sync receive this flag and check it between items.
        compare_stop_->store(true);
        status_var.set(QStringLiteral("Menghentikan setelah item yang sedang berjalan..."));
        // An item that sits on a silent connection ends too: the connection is shut.
        _shut_if_still_running(compare_task_);
    }
}

void RemoteFTPWindow::_compare_task_began()
{
    // Records the task just started by _run_task, so stop_compare_sync can tell it from other
    // tasks.
    compare_task_ = tasks_.running();
    if (compare_stop_button_)
        compare_stop_button_->show();
}

void RemoteFTPWindow::compare_folders()
{
    const std::shared_ptr<RemoteClientBase> active = require_client();
    if (!active)
        return;
    TimeRules rules;
    rules.tolerance = compare_tolerance_var.get();
    // With no connected account, the time source falls to the MLSD text.
    rules.server_source = server_time_source(connected_account_ ? connected_account_->form.protocol : QString());
    // The token and the roots let the result be checked against later requests and against where
    // the panes are then.
    const quint64 request = ++compare_request_;
    const QString local_root = current_local_path;
    const QString remote_root = current_remote_path;

    if (compare_recursive_var.get()) {
        // Each run gets a fresh stop flag, shared with its worker.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        compare_stop_ = stop;
        const bool began = _run_task(
            QStringLiteral("Membandingkan folder dan subfolder..."),
            [active, local_root, remote_root, rules, stop, channel = work_queue()] {
                const TransferProgress progress = channel_progress(channel);
                const CompareTree tree = compare_trees(*active, local_root, remote_root, rules, stop.get(),
                                                       channel_log(channel), [progress](int done, int known) {
                                                           if (progress)
                                                               progress(TransferCounts{done, known});
                                                       });
                // The panes are marked from the top level only, while the summary and log cover
                // the whole tree.
                auto marks = make_marks(top_level_marks(tree.items), tree.items, tree.rules);
                marks->stopped = tree.stopped;
                return std::shared_ptr<const CompareMarks>(std::move(marks));
            },
            [this, request, local_root, remote_root](std::shared_ptr<const CompareMarks> &marks) {
                // The result is dropped if a later compare or a clear followed, or if either pane
                // has moved to another folder.
                if (request != compare_request_ || local_root != current_local_path ||
                    remote_root != current_remote_path)
                    return;
                _land_compare_marks(marks);
            });
        // When the task did not begin, the stop button stays hidden.
        if (began)
            _compare_task_began();
        return;
    }
    // The rows both panes hold now; the copies share their texts with the panes.
    auto local = std::make_shared<const std::vector<LocalEntry>>(local_all_entries);
    auto server = std::make_shared<const std::vector<RemoteEntry>>(remote_all_entries);
    status_var.set(QStringLiteral("Membandingkan..."));
    // The watcher keeps its result until it is deleted; the marks are taken out of this box
    // so that the watcher is never the one to free them on the GUI thread.
    struct Box {
        std::shared_ptr<const CompareMarks> marks;
    };
    run_then(
        this,
        [local = std::move(local), server = std::move(server), rules]() mutable {
            // The server's time precision is judged from the listing itself.
            rules.server = listing_precision(*server);
            const std::vector<ComparedItem> items = compare_listings(*local, *server, rules);
            auto box = std::make_shared<Box>(Box{make_marks(items, items, rules)});
            // The copies of the rows go here, off the GUI thread.
            local.reset();
            server.reset();
            return box;
        },
        [this, request](const std::shared_ptr<Box> &box) {
            // The marks are moved out, so the box that the watcher keeps holds none.
            std::shared_ptr<const CompareMarks> marks = std::move(box->marks);
            if (request == compare_request_)
                _land_compare_marks(std::move(marks));
            else
                release_in_background(std::move(marks));
        });
}

// ---------------------------------------------------------------- sync

void RemoteFTPWindow::synchronize_folders()
{
    if (!require_client())
        return;
    // Only one sync dialog exists at a time. A second request brings the first to the front.
    if (sync_dialog) {
        sync_dialog->raise();
        sync_dialog->activateWindow();
        return;
    }
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("sync_dialog"));
    dialog->setWindowTitle(QStringLiteral("Sinkronkan"));
    // The dialog deletes itself on close. Its destroyed handler then clears the pointer and any
    // preview.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFont(ui_font);
    sync_dialog = dialog;
    sync_preview_.reset();
    connect(dialog, &QObject::destroyed, this, [this] {
        sync_dialog = nullptr;
        sync_preview_.reset();
    });

    auto *layout = new QVBoxLayout(dialog);
    auto *folders = new QLabel(QStringLiteral("Lokal: ") + QDir::toNativeSeparators(current_local_path) +
                               QStringLiteral("\nServer: ") + current_remote_path);
    folders->setObjectName(QStringLiteral("sync_folders"));
    folders->setTextFormat(Qt::PlainText);
    layout->addWidget(folders);
    auto *direction = new QComboBox;
    direction->setObjectName(QStringLiteral("sync_direction"));
    // The order of these entries is the index-to-direction mapping that _sync_preview reads.
    direction->addItems({QStringLiteral("Lokal → Server"), QStringLiteral("Server → Lokal"),
                         QStringLiteral("Dua arah (yang lebih baru menang)")});
    layout->addWidget(direction);
    auto *remove = new QCheckBox(QStringLiteral("hapus yang tidak ada di sumber"));
    remove->setObjectName(QStringLiteral("sync_delete_var"));
    layout->addWidget(remove);
    auto *keep = new QCheckBox(QStringLiteral("Pertahankan waktu file"));
    keep->setObjectName(QStringLiteral("sync_keep_times_var"));
    keep->setChecked(true);
    layout->addWidget(keep);
    auto *summary = new QLabel(QStringLiteral("Tekan Pratinjau untuk melihat setiap tindakan sebelum dijalankan."));
    summary->setObjectName(QStringLiteral("sync_summary"));
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    layout->addWidget(summary);
    auto *list = new QListView;
    list->setObjectName(QStringLiteral("sync_preview_list"));
    list->setUniformItemSizes(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setModel(new QStringListModel(list));
    list->setMinimumSize(620, 260);
    layout->addWidget(list, 1);
    auto *buttons = new QHBoxLayout;
    auto *preview = _button(QStringLiteral("Pratinjau"), 86, 27, [this] { _sync_preview(); });
    auto *start = _button(QStringLiteral("Mulai Sinkronkan"), 120, 27, [this] { _sync_start(); });
    // Start stays disabled until a preview has produced at least one action.
    start->setEnabled(false);
    auto *cancel = _button(QStringLiteral("Batal"), 76, 27, [dialog] { dialog->close(); });
    buttons->addStretch(1);
    buttons->addWidget(preview);
    buttons->addWidget(start);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Deleting makes sense one way only; any change of the options asks for a new preview.
    auto changed = [this, dialog, direction, remove, start, summary, list] {
        // Index 2 is the two-way direction. It turns off and unchecks deletion.
        remove->setEnabled(direction->currentIndex() != 2);
        if (direction->currentIndex() == 2)
            remove->setChecked(false);
        sync_preview_.reset();
        // A preview still being made was made for the options before this change.
        dialog->setProperty("preview_request", dialog->property("preview_request").toInt() + 1);
        start->setEnabled(false);
        static_cast<QStringListModel *>(list->model())->setStringList({});
        summary->setText(QStringLiteral("Tekan Pratinjau untuk melihat setiap tindakan sebelum dijalankan."));
    };
    // The dialog is the context, so these connections end with it.
    connect(direction, &QComboBox::currentIndexChanged, dialog, changed);
    connect(remove, &QCheckBox::toggled, dialog, changed);
    connect(keep, &QCheckBox::toggled, dialog, changed);
    dialog->show();
}

void RemoteFTPWindow::_sync_preview()
{
    const std::shared_ptr<RemoteClientBase> active = require_client();
    if (!active || !sync_dialog)
        return;
    SyncOptions options;
    // These lookups rely on the object names set in synchronize_folders.
    const int direction = sync_dialog->findChild<QComboBox *>(QStringLiteral("sync_direction"))->currentIndex();
    options.direction = direction == 0 ? SyncDirection::ToServer
                        : direction == 1 ? SyncDirection::ToLocal
                                         : SyncDirection::Both;
    options.delete_missing = sync_dialog->findChild<QCheckBox *>(QStringLiteral("sync_delete_var"))->isChecked();
    options.keep_times = sync_dialog->findChild<QCheckBox *>(QStringLiteral("sync_keep_times_var"))->isChecked();
    TimeRules rules;
    rules.tolerance = compare_tolerance_var.get();
    rules.server_source = server_time_source(connected_account_ ? connected_account_->form.protocol : QString());
    const QString local_root = current_local_path;
    const QString remote_root = current_remote_path;
    // The folders the preview is made for are the ones the dialog names.
    sync_dialog->findChild<QLabel *>(QStringLiteral("sync_folders"))
        ->setText(QStringLiteral("Lokal: ") + QDir::toNativeSeparators(local_root) + QStringLiteral("\nServer: ") +
                  remote_root);
    // The counter is raised again for this run. The result shows only if the counter is unchanged
    // when it arrives.
    const int request = sync_dialog->property("preview_request").toInt() + 1;
    sync_dialog->setProperty("preview_request", request);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    compare_stop_ = stop;
    // The QPointer turns null if the dialog is destroyed before the result arrives.
    QPointer<QDialog> dialog = sync_dialog;
    const bool began = _run_task(
        QStringLiteral("Menyiapkan sinkronisasi..."),
        [active, local_root, remote_root, rules, options, stop, channel = work_queue()] {
            const TransferProgress progress = channel_progress(channel);
            const CompareTree tree =
                compare_trees(*active, local_root, remote_root, rules, stop.get(), channel_log(channel),
                              [progress](int done, int known) {
                                  if (progress)
                                      progress(TransferCounts{done, known});
                              });
            // A stopped walk produces no plan at all, rather than a plan built from part of the
            // tree.
            if (tree.stopped)
                throw Error(QStringLiteral("Pratinjau dihentikan; tidak ada yang diubah."));
            auto preview = std::make_shared<SyncPreview>();
            preview->plan = plan_sync(tree, local_root, remote_root, options);
            preview->client = active;
            for (const SyncAction &a : preview->plan.actions) {
                // Example line: the action's text, a colon, the name, a size for uploads and
                // downloads, then " — " and the reason.
                QString line = sync_action_text(a.kind) + QStringLiteral(": ") + printable_name(a.relative);
                if (a.kind == SyncAction::Upload || a.kind == SyncAction::Download)
                    line += QStringLiteral(" (") + file_preview::human_size(a.size) + QLatin1Char(')');
                preview->lines << line + QStringLiteral(" — ") + a.reason;
            }
            // Skipped items and refused items follow the actions in the list.
            for (const SyncSkip &s : preview->plan.skipped)
                preview->lines << QStringLiteral("Dilewati: ") + printable_name(s.relative) + QStringLiteral(" — ") +
                                      s.reason;
            for (const RefusedItem &item : tree.refused)
                preview->lines << QStringLiteral("Dilewati: ") + refused_item_line(item);
            preview->summary = preview->plan.actions.empty() ? QStringLiteral("Tidak ada yang perlu disinkronkan. ")
                                                             : QString();
            preview->summary += preview->plan.summary() + QStringLiteral(". ") + tolerance_text(tree.rules) +
                                QLatin1Char('.');
            return std::shared_ptr<const SyncPreview>(std::move(preview));
        },
        [this, dialog, request](std::shared_ptr<const SyncPreview> &preview) {
            // The status shows the summary even when the dialog no longer matches.
            status_var.set(QStringLiteral("Pratinjau sinkronisasi: ") + preview->plan.summary());
            // Closed meanwhile, or its options changed: this plan is not what it shows.
            if (!dialog || dialog != sync_dialog || dialog->property("preview_request").toInt() != request)
                return;
            sync_preview_ = preview;
            auto *list = dialog->findChild<QListView *>(QStringLiteral("sync_preview_list"));
            static_cast<QStringListModel *>(list->model())->setStringList(preview->lines);
            dialog->findChild<QLabel *>(QStringLiteral("sync_summary"))->setText(preview->summary);
            // Start is enabled only when the plan has actions.
            dialog->findChild<QPushButton *>(QStringLiteral("button_mulai_sinkronkan"))
                ->setEnabled(!preview->plan.actions.empty());
        });
    if (began)
        _compare_task_began();
}

void RemoteFTPWindow::_sync_start()
{
    // A local copy keeps the plan alive after closing the dialog resets sync_preview_.
    const std::shared_ptr<const SyncPreview> preview = sync_preview_;
    if (!preview || preview->plan.actions.empty())
        return;
    // A plan made on another connection is refused, not run.
    if (preview->client != client) {
        prompts().show_info(this, QStringLiteral("Sinkronkan"),
                            QStringLiteral("Koneksi sudah berganti sejak pratinjau. Buat pratinjau lagi."));
        return;
    }
    if (busy()) {
        status_var.set(QStringLiteral("Masih ada proses yang berjalan."));
        return;
    }
    if (sync_dialog)
        sync_dialog->close();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    compare_stop_ = stop;
    const std::shared_ptr<RemoteClientBase> active = preview->client;
    // The copies also go over more connections to the same account, as it connected (the
    // same login and host key), as many as "Koneksi transfer" allows.
    const ConnectionFactory more = extra_connection_;
    // The count comes from the streams box when it exists, otherwise from the bookmarks' setting.
    const int streams = transfer_streams_box ? transfer_streams_box->value() : bookmarks->transfer_streams();
    // Where the extra connections are kept while they run, so that a stop can shut them.
    transfer_streams_ = std::make_shared<StreamSet>();
    _log(QStringLiteral("Sinkronisasi: ") + QDir::toNativeSeparators(preview->plan.local_root) + QStringLiteral(" ↔ ") +
         preview->plan.remote_root + QStringLiteral(" — ") + preview->plan.summary());
    const bool began = _run_task(
        QStringLiteral("Sinkronisasi berjalan..."),
        [active, preview, stop, more, streams, set = transfer_streams_, channel = work_queue()] {
            return run_sync(*active, preview->plan, channel_log(channel), channel_progress(channel), stop.get(), more,
                            streams, set);
        },
        [this, total = int(preview->plan.actions.size()),
         direction = preview->plan.options.direction](const SyncOutcome &outcome) {
            // Example: 12 done of 40 actions, followed by the moved bytes in human-readable size.
            const QString counts = QString::number(outcome.done) + QStringLiteral(" dari ") + QString::number(total) +
                                   QStringLiteral(" tindakan, ") + file_preview::human_size(outcome.bytes) +
                                   QStringLiteral(" dipindahkan.");
            _show_result_status(outcome.stopped
                                    ? QStringLiteral("Sinkronisasi dihentikan: ") + counts +
                                          QStringLiteral(" Sinkronkan lagi untuk melanjutkan.")
                                    : QStringLiteral("Sinkronisasi selesai: ") + counts);
            // Only the side written to is listed again; its listing leaves the result in the status.
            if (direction != SyncDirection::ToServer)
                load_local_directory();
            // A connection shut to stop the sync is gone by now.
            if (direction != SyncDirection::ToLocal && client)
                load_remote_directory();
            // The Log tab is brought forward to show what the sync logged.
            _show_tab(RightTab::Log);
        });
    if (began)
        _compare_task_began();
}

}  // namespace kelvarin
