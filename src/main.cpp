#include <QApplication>

#include <cstdio>
#include <memory>

#include "app/window_wiring.h"
#include "files/error.h"
#include "kelvarin/explorer_window.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    kelvarin::install_window_wiring();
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
