#pragma once
#include <QMainWindow>

namespace kelvarin {

class Kelvarin : public QMainWindow {
    Q_OBJECT
public:
    explicit Kelvarin(QWidget *parent = nullptr);
};

}  // namespace kelvarin
