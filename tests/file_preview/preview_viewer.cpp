// Shows the preview panel for the paths given; the list on the left switches between them.
#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QWidget>

#include "file_preview/preview_frame.h"

// Serves as a manual viewer: each path given on the command line goes into the list on the left,
// and choosing a row shows that path in the panel.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("preview_viewer");
    auto *layout = new QHBoxLayout(&window);
    auto *list = new QListWidget(&window);
    auto *frame = new kelvarin::UniversalPreviewFrame(&window);
    // `arguments()` begins with the program itself, so `mid(1)` keeps only the paths given after
    // it.
    for (const auto &arg : app.arguments().mid(1))
        list->addItem(arg);
    list->setMaximumWidth(220);
    layout->addWidget(list);
    layout->addWidget(frame, 1);
    // Each change of the selected row passes that row's text to `show_path`, so the list alone
    // decides what the panel shows.
    QObject::connect(list, &QListWidget::currentTextChanged, frame,
                     [frame](const QString &path) { frame->show_path(path); });
    // Selecting row 0 fires `currentTextChanged`, so the first path is shown at start; with no
    // arguments the panel keeps its initial prompt.
    if (list->count() > 0)
        list->setCurrentRow(0);
    window.resize(1000, 720);
    window.show();
    const int rc = app.exec();
    // `close_preview` runs after the event loop returns, while the window and the panel still
    // exist.
    frame->close_preview();
    return rc;
}
