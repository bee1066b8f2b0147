#include <QApplication>

#include "kelvarin/explorer_window.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    kelvarin::Kelvarin window;
    window.show();
    return app.exec();
}
