#include "explorer_window.h"

#include "kelvarin/file_helpers.h"

namespace kelvarin {

Kelvarin::Kelvarin(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(APP_NAME);
    resize(1510, 880);
    setMinimumSize(1160, 700);
}

}  // namespace kelvarin
