#pragma once
// Binds widgets to observable values: the widget shows the value, and the user's input
// into the widget changes the value.
#include <QString>

#include "common/core/observable_value.h"

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace kelvarin {

// The widget shows the value now and after every change. The bound value must outlive
// the widget.
void bind_label(QLabel *label, ObservableValue<QString> &value);
void bind_line_edit(QLineEdit *edit, ObservableValue<QString> &value);
void bind_check_box(QAbstractButton *box, ObservableValue<bool> &value);

}  // namespace kelvarin
