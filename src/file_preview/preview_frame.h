#pragma once
#include <QFrame>

namespace kelvarin {

class UniversalPreviewFrame : public QFrame {
    Q_OBJECT
public:
    explicit UniversalPreviewFrame(QWidget *parent = nullptr);
};

}  // namespace kelvarin
