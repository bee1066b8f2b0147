// Drags out of the explorer list and drops onto it; what a drop does is in
// fileops/drop_rules, the work is the paste's.
#include "explorer_window.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>

#include "fileops/drop_rules.h"

namespace kelvarin {

namespace {

// Marks a drag as this window's own list, so that a drop back onto it moves.
const QString kOwnListFormat = QStringLiteral("application/x-kelvarin-explorer-list");

QByteArray own_list_mark(const Kelvarin *window)
{
    return QByteArray::number(QCoreApplication::applicationPid()) + ':' +
           QByteArray::number(reinterpret_cast<quintptr>(window));
}

}  // namespace

QMimeData *Kelvarin::drag_mime_data() const
{
    const QStringList paths = selected_paths();
    if (paths.isEmpty())
        return nullptr;
    QMimeData *data = mime_data_for_paths(paths);
    data->setData(kOwnListFormat, own_list_mark(this));
    return data;
}

bool Kelvarin::drop_paths(const QStringList &paths, const QString &folder, bool from_own_list, bool copy)
{
    const std::optional<PasteJob> job = plan_drop(paths, folder, from_own_list, copy);
    if (!job || _refuse_while_file_job())
        return false;
    // A move carries notes along: the one being typed is stored first.
    if (job->mode == CLIPBOARD_CUT && !_commit_note())
        return false;
    status_var.set(QStringLiteral("Memproses %1 item ...").arg(job->sources.size()));
    _start_paste(*job);
    return true;
}

bool Kelvarin::_list_drag_event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        drag_armed_ = mouse->button() == Qt::LeftButton && tree->indexAt(mouse->position().toPoint()).isValid();
        drag_press_pos_ = mouse->position().toPoint();
        return false;
    }
    case QEvent::MouseButtonRelease:
        drag_armed_ = false;
        return false;
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!drag_armed_ || !(mouse->buttons() & Qt::LeftButton) ||
            (mouse->position().toPoint() - drag_press_pos_).manhattanLength() < QApplication::startDragDistance())
            return false;
        drag_armed_ = false;
        QMimeData *data = drag_mime_data();
        if (!data)
            return false;
        auto *drag = new QDrag(tree);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        // Another program moved the items away.
        if (done == Qt::MoveAction && drag->target() != list_viewport_)
            _reload(true);
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QMimeData *data = drop->mimeData();
        // While the drag moves only the kind of data is looked at; the items on the drop.
        if (!data || !data->hasUrls()) {
            drop->ignore();
            return true;
        }
        const bool own = data->data(kOwnListFormat) == own_list_mark(this);
        const bool copy = drop->modifiers() & Qt::ControlModifier;
        drop->setDropAction(own && !copy ? Qt::MoveAction : Qt::CopyAction);
        drop->accept();
        if (event->type() != QEvent::Drop)
            return true;
        const QStringList paths = local_paths_of(*data);
        if (paths.isEmpty()) {
            drop->ignore();
            return true;
        }
        // Onto a folder row: into it; anywhere else: into the folder shown.
        const QModelIndex index = tree->indexAt(drop->position().toPoint());
        QString folder = current_dir;
        if (index.isValid() && index.row() < rows->size() && rows->at(index.row()).is_dir)
            folder = rows->at(index.row()).path;
        drop_paths(paths, folder, own, copy);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace kelvarin
