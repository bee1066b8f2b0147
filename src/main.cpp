#include <QApplication>

#include <cstdio>
#include <memory>

#include "files/error.h"
#include "kelvarin/explorer_window.h"
#include "remote_ftp/window/remote_window.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    kelvarin::set_remote_window_factory(
        [](kelvarin::Kelvarin &explorer) -> QWidget * { return new kelvarin::RemoteFTPWindow(&explorer); });
    std::unique_ptr<kelvarin::Kelvarin> window;
    try {
        window = std::make_unique<kelvarin::Kelvarin>();
    } catch (const kelvarin::Error &e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    window->show();
    return app.exec();
}
