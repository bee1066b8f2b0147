// Drag and drop between the panes: files dropped onto the server pane (from the local pane,
// the explorer or another program) are uploaded as the upload button does; server items
// dragged onto the local pane are downloaded as the download button does.
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTreeView>
#include <QUrl>

#include "remote_ftp/window/remote_window.h"

namespace kelvarin {

namespace {

// A drag of server items, marked with the window it came from.
const QString kServerItemsFormat = QStringLiteral("application/x-kelvarin-server-items");

QByteArray window_mark(const QObject *window)
{
    return QByteArray::number(QCoreApplication::applicationPid()) + ':' +
           QByteArray::number(reinterpret_cast<quintptr>(window));
}

QStringList dropped_local_paths(const QMimeData *data)
{
    QStringList paths;
    if (data && data->hasUrls()) {
        for (const QUrl &url : data->urls())
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                paths << url.toLocalFile();
    }
    return paths;
}

}  // namespace

void RemoteFTPWindow::_bind_pane_drops()
{
    // The viewports' events reach eventFilter (_bind_tree_scrolling).
    for (QTreeView *list : {local_tree, remote_tree}) {
        list->setAcceptDrops(true);
        list->viewport()->setAcceptDrops(true);
    }
}

QMimeData *RemoteFTPWindow::pane_drag_data(bool remote) const
{
    auto *data = new QMimeData;
    if (remote) {
        data->setData(kServerItemsFormat, window_mark(this));
        return data;
    }
    QList<QUrl> urls;
    for (const LocalEntry &e : _transfer_local_selection())
        urls << QUrl::fromLocalFile(e.path);
    data->setUrls(urls);
    return data;
}

bool RemoteFTPWindow::_pane_drag_event(QObject *watched, QEvent *event)
{
    QTreeView *list = watched == local_tree->viewport()    ? local_tree
                      : watched == remote_tree->viewport() ? remote_tree
                                                           : nullptr;
    if (!list)
        return false;
    const bool remote = list == remote_tree;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        pane_drag_from_ = mouse->button() == Qt::LeftButton && list->indexAt(mouse->position().toPoint()).isValid()
                              ? list
                              : nullptr;
        pane_press_pos_ = mouse->position().toPoint();
        return false;
    }
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (pane_drag_from_ != list || !(mouse->buttons() & Qt::LeftButton) ||
            (mouse->position().toPoint() - pane_press_pos_).manhattanLength() < QApplication::startDragDistance())
            return false;
        pane_drag_from_ = nullptr;
        auto *drag = new QDrag(list);
        drag->setMimeData(pane_drag_data(remote));
        drag->exec(Qt::CopyAction, Qt::CopyAction);
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QMimeData *data = drop->mimeData();
        // Server items onto the local pane; local files onto the server pane.
        // While the drag moves only the kind of data is looked at; the items on the drop.
        const bool download = !remote && data && data->data(kServerItemsFormat) == window_mark(this);
        const bool upload = remote && data && data->hasUrls();
        if (!download && !upload) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (event->type() != QEvent::Drop)
            return true;
        if (download) {
            download_selected_remote();
            return true;
        }
        const QStringList paths = dropped_local_paths(data);
        if (paths.isEmpty())
            drop->ignore();
        else
            _upload_paths(paths);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace kelvarin
