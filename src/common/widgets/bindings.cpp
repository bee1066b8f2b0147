/*
 * Connects widgets and ObservableValues both ways: each binder copies the current value in,
 * watches the value through a QPointer so a destroyed widget is skipped, and pushes user edits
 * back with value.set.
 */
#include "common/widgets/bindings.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace kelvarin {

void bind_label(QLabel *label, ObservableValue<QString> &value)
{
    label->setText(value.get());
    value.watch([w = QPointer<QLabel>(label)](const QString &text) {
        if (w)
            w->setText(text);
    });
}

void bind_line_edit(QLineEdit *edit, ObservableValue<QString> &value)
{
    edit->setText(value.get());
    value.watch([w = QPointer<QLineEdit>(edit)](const QString &text) {
        // Skips text the field already shows, so the echo of the user's own edit is not written
        // into the field again.
        if (w && w->text() != text)
            w->setText(text);
    });
    QObject::connect(edit, &QLineEdit::textChanged, edit,
                     [&value](const QString &text) { value.set(text); });
}

void bind_check_box(QAbstractButton *box, ObservableValue<bool> &value)
{
    box->setChecked(value.get());
    value.watch([w = QPointer<QAbstractButton>(box)](const bool &on) {
        if (w && w->isChecked() != on)
            w->setChecked(on);
    });
    QObject::connect(box, &QAbstractButton::toggled, box, [&value](bool on) { value.set(on); });
}

}  // namespace kelvarin
