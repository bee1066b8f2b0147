#include "preview_frame.h"

namespace kelvarin {

UniversalPreviewFrame::UniversalPreviewFrame(QWidget *parent) : QFrame(parent) {}

}  // namespace kelvarin
