/*
 * Routes each prompt through one replaceable Prompts object, created as a QtPrompts on first use.
 * QtPrompts builds its message boxes and text dialogs through make_message_box and
 * make_text_dialog. These give each dialog the font stored on the calling window by
 * set_prompt_font, a plain-button style sheet, their own captions and buttons wide enough for
 * their text. QtPrompts then runs the dialog modally and reads back the button or text.
 * ScriptedPrompts answers from a queue of prepared values and records each prompt, and
 * ScopedScriptedPrompts keeps one installed for its lifetime.
 */
#include "common/widgets/prompts.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "files/file_helpers.h"

namespace kelvarin {

namespace {
std::unique_ptr<Prompts> &current()
{
    // Function-local static holding the installed instance.
    static std::unique_ptr<Prompts> p;
    return p;
}
}  // namespace

Prompts &prompts()
{
    auto &p = current();
    // When nothing is installed, or nullptr was installed, a QtPrompts is created and kept until
    // it is replaced.
    if (!p)
        p = std::make_unique<QtPrompts>();
    return *p;
}

void install_prompts(std::unique_ptr<Prompts> p)
{
    // The previous instance is destroyed here, so references taken from prompts() earlier do not
    // survive this call.
    current() = std::move(p);
}

// ---- Qt dialogs -------------------------------------------------------------------------

namespace {

// Property name under which set_prompt_font stores a font on a top-level window; dress reads it
// back for that window's dialogs.
const char *const kPromptFontProperty = "kelvarin_prompt_font";

// The window's own style sheet reaches its dialogs and squeezes its pill buttons; dialogs
// get plain buttons with room for icon and caption.
const QString kDialogStyle = QStringLiteral(
    "QPushButton { padding: 5px 16px; min-height: 1.6em; }"
    "QLineEdit { padding: 3px 4px; }");

void dress(QWidget *dialog, QWidget *parent)
{
    if (parent) {
        // The font is read from parent->window(), so any widget inside a window gives its dialogs
        // that window's font; with no property stored, the dialog keeps its default font.
        const QVariant font = parent->window()->property(kPromptFontProperty);
        if (font.canConvert<QFont>())
            dialog->setFont(font.value<QFont>());
    }
    // The sheet is set on the dialog itself, so these rules win over the window's sheet for the
    // dialog's buttons and field.
    dialog->setStyleSheet(kDialogStyle);
}

// Buttons at least as wide as their caption (and icon) need, whatever the style says.
void size_buttons(QWidget *dialog)
{
    const QFontMetrics fm(dialog->font());
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        // Each button gets the dialog's font, so it is drawn in the font its width was measured
        // with.
        b->setFont(dialog->font());
        const int icon = b->icon().isNull() ? 0 : b->iconSize().width() + fm.horizontalAdvance(QLatin1Char(' '));
        // The need is caption, plus icon, plus two average characters and 32 pixels of margin. For
        // a 40-pixel caption, no icon and 7-pixel characters that is 40 + 0 + 14 + 32 = 86, and
        // the minimum becomes the largest of 86, the size hint and 6 × 7 = 42.
        const int need = fm.horizontalAdvance(b->text()) + icon + 2 * fm.averageCharWidth() + 32;
        b->setMinimumWidth(std::max({need, b->sizeHint().width(), 6 * fm.averageCharWidth()}));
    }
}

// Keeps the name's stem selected when the field is shown and takes the focus, which
// would otherwise select the whole text; once the user has typed, the field is theirs.
class StemSelection : public QObject {
public:
    // Parented to the field, so the filter is deleted with it.
    StemSelection(QLineEdit *edit, int length) : QObject(edit), edit_(edit), length_(length)
    {
        edit->installEventFilter(this);
        // textEdited fires only for the user's own typing, not for setText, so changes made in
        // code keep the selection rule in force.
        QObject::connect(edit, &QLineEdit::textEdited, this, [this] { edit_->removeEventFilter(this); });
        apply();
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::FocusIn)
            QTimer::singleShot(0, this, [this] { apply(); });
        // Events are never consumed; the filter only watches.
        return false;
    }

private:
    void apply() { edit_->setSelection(0, length_); }

    QLineEdit *edit_;
    int length_;
};

}  // namespace

void set_prompt_font(QWidget *window, const QFont &font)
{
    // The font is stored on the top-level window, so any widget of that window may be passed; null
    // is ignored.
    if (window)
        window->window()->setProperty(kPromptFontProperty, QVariant::fromValue(font));
}

std::unique_ptr<QMessageBox> make_message_box(QWidget *parent, const QString &kind,
                                              const QString &title, const QString &text)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(title);
    box->setText(text);
    // Plain text: a name or server reply is shown as it is, never as markup.
    box->setTextFormat(Qt::PlainText);
    dress(box.get(), parent);
    // error and info get a single OK button, which Escape also triggers; every other kind is
    // treated as a question with Yes and No, and yes_no_cancel adds Cancel.
    if (kind == QLatin1String("error") || kind == QLatin1String("info")) {
        box->setIcon(kind == QLatin1String("error") ? QMessageBox::Critical : QMessageBox::Information);
        box->setStandardButtons(QMessageBox::Ok);
        box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        box->setEscapeButton(QMessageBox::Ok);
    } else {
        box->setIcon(QMessageBox::Question);
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
        if (kind == QLatin1String("yes_no_cancel"))
            buttons |= QMessageBox::Cancel;
        box->setStandardButtons(buttons);
        // Yes is the default button, so Enter answers Yes.
        box->setDefaultButton(QMessageBox::Yes);
        box->button(QMessageBox::Yes)->setText(QStringLiteral("Ya"));
        box->button(QMessageBox::No)->setText(QStringLiteral("Tidak"));
        // Only yes_no_cancel boxes have a Cancel button; for the others button() returns null and
        // the caption is skipped.
        if (QAbstractButton *cancel = box->button(QMessageBox::Cancel))
            cancel->setText(QStringLiteral("Batal"));
        // Closing a yes/no box answers No; a yes/no/cancel box, Cancel.
        box->setEscapeButton(kind == QLatin1String("yes_no_cancel") ? QMessageBox::Cancel : QMessageBox::No);
    }
    // Buttons are sized last, once every caption is final; callers that change captions afterwards
    // size them again.
    size_buttons(box.get());
    return box;
}

std::unique_ptr<QInputDialog> make_text_dialog(QWidget *parent, const QString &title,
                                               const QString &label, const QString &initial,
                                               TextSelection select)
{
    auto dialog = std::make_unique<QInputDialog>(parent);
    dialog->setWindowTitle(title);
    dialog->setLabelText(label);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setTextValue(initial);
    dialog->setOkButtonText(QStringLiteral("OK"));
    dialog->setCancelButtonText(QStringLiteral("Batal"));
    dress(dialog.get(), parent);
    // Room for a long name: about 60 characters, never wider than the screen.
    const QFontMetrics fm(dialog->font());
    // With 8-pixel average characters that is 480 pixels; on a screen with 500 pixels available it
    // is capped to 450. Without a screen, no cap applies.
    int width = 60 * fm.averageCharWidth();
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    size_buttons(dialog.get());
    for (QLabel *text : dialog->findChildren<QLabel *>())
        text->setFont(dialog->font());
    if (QLineEdit *edit = dialog->findChild<QLineEdit *>()) {
        // The dialog's layout fixes its size from its parts: the field carries the width.
        edit->setMinimumWidth(width);
        edit->setFont(dialog->font());
        const qsizetype stem = name_stem(initial).size();
        // Only a stem that is non-empty and shorter than the whole initial text gets the partial
        // selection. For example, a stem of 6 in a 10-character name selects characters 0 to 5; in
        // every other case all text is selected.
        if (select == TextSelection::Stem && stem > 0 && stem < initial.size())
            new StemSelection(edit, int(stem));
        else
            edit->selectAll();
    }
    return dialog;
}

void QtPrompts::show_error(QWidget *parent, const QString &title, const QString &text)
{
    auto box = make_message_box(parent, QStringLiteral("error"), title, text);
    // Shown modally; the box is destroyed when this function returns.
    box->exec();
}

void QtPrompts::show_info(QWidget *parent, const QString &title, const QString &text)
{
    auto box = make_message_box(parent, QStringLiteral("info"), title, text);
    box->exec();
}

bool QtPrompts::ask_yes_no(QWidget *parent, const QString &title, const QString &text)
{
    auto box = make_message_box(parent, QStringLiteral("yes_no"), title, text);
    box->exec();
    // Only a click on Yes counts as true; Escape triggers No.
    return box->clickedButton() == box->button(QMessageBox::Yes);
}

bool QtPrompts::ask_choice(QWidget *parent, const QString &title, const QString &text,
                           const QString &yes_caption, const QString &no_caption)
{
    // This is a yes/no box with the caller's captions; the buttons are sized again because the
    // captions changed after make_message_box sized them.
    auto box = make_message_box(parent, QStringLiteral("yes_no"), title, text);
    box->button(QMessageBox::Yes)->setText(yes_caption);
    box->button(QMessageBox::No)->setText(no_caption);
    size_buttons(box.get());
    box->exec();
    return box->clickedButton() == box->button(QMessageBox::Yes);
}

std::optional<bool> QtPrompts::ask_yes_no_cancel(QWidget *parent, const QString &title,
                                                 const QString &text)
{
    auto box = make_message_box(parent, QStringLiteral("yes_no_cancel"), title, text);
    box->exec();
    // Anything but Yes or No, such as Cancel or Escape, gives nullopt.
    QAbstractButton *clicked = box->clickedButton();
    if (clicked == box->button(QMessageBox::Yes))
        return true;
    if (clicked == box->button(QMessageBox::No))
        return false;
    return std::nullopt;
}

std::optional<bool> QtPrompts::ask_choice_cancel(QWidget *parent, const QString &title, const QString &text,
                                                 const QString &yes_caption, const QString &no_caption)
{
    auto box = make_message_box(parent, QStringLiteral("yes_no_cancel"), title, text);
    box->button(QMessageBox::Yes)->setText(yes_caption);
    box->button(QMessageBox::No)->setText(no_caption);
    size_buttons(box.get());
    box->exec();
    QAbstractButton *clicked = box->clickedButton();
    if (clicked == box->button(QMessageBox::Yes))
        return true;
    if (clicked == box->button(QMessageBox::No))
        return false;
    return std::nullopt;
}

std::optional<QString> QtPrompts::ask_secret(QWidget *parent, const QString &title, const QString &label)
{
    auto dialog = make_text_dialog(parent, title, label, QString(), TextSelection::All);
    // Password echo hides the typed characters. There is no initial text, and an accepted empty
    // field returns an empty string.
    dialog->setTextEchoMode(QLineEdit::Password);
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog->textValue();
}

std::optional<QString> QtPrompts::ask_text(QWidget *parent, const QString &title,
                                           const QString &label, const QString &initial,
                                           TextSelection select)
{
    auto dialog = make_text_dialog(parent, title, label, initial, select);
    // Rejecting the dialog, by Cancel or by closing it, gives nullopt; an accepted empty field
    // gives an empty string.
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog->textValue();
}

QStringList QtPrompts::choose_files(QWidget *parent, const QString &title, const QString &start_dir)
{
    return QFileDialog::getOpenFileNames(parent, title, start_dir);
}

QString QtPrompts::choose_folder(QWidget *parent, const QString &title, const QString &start_dir)
{
    return QFileDialog::getExistingDirectory(parent, title, start_dir);
}

// ---- scripted ---------------------------------------------------------------------------

std::vector<ScriptedPrompts::Record> ScriptedPrompts::of_kind(const QString &kind) const
{
    std::vector<Record> out;
    for (const auto &r : records_)
        if (r.kind == kind)
            out.push_back(r);
    return out;
}

std::optional<QVariant> ScriptedPrompts::take()
{
    // Answers are consumed in call order; once they run out, each prompt gets its no-answer
    // result.
    if (answers_.empty())
        return std::nullopt;
    QVariant v = answers_.front();
    answers_.pop_front();
    return v;
}

void ScriptedPrompts::show_error(QWidget *, const QString &title, const QString &text)
{
    records_.push_back({"error", title, text});
}

void ScriptedPrompts::show_info(QWidget *, const QString &title, const QString &text)
{
    records_.push_back({"info", title, text});
}

bool ScriptedPrompts::ask_yes_no(QWidget *, const QString &title, const QString &text)
{
    records_.push_back({"yes_no", title, text});
    auto a = take();
    // No scripted answer counts as No.
    return a && a->toBool();
}

std::optional<bool> ScriptedPrompts::ask_yes_no_cancel(QWidget *, const QString &title,
                                                       const QString &text)
{
    records_.push_back({"yes_no_cancel", title, text});
    auto a = take();
    // An invalid QVariant in the script stands for Cancel, as does an empty script.
    if (!a || !a->isValid())
        return std::nullopt;
    return a->toBool();
}

std::optional<QString> ScriptedPrompts::ask_text(QWidget *, const QString &title,
                                                 const QString &label, const QString &, TextSelection)
{
    // The label is recorded in the text slot; the initial text and the selection mode are ignored.
    records_.push_back({"text", title, label});
    auto a = take();
    if (!a || !a->isValid())
        return std::nullopt;
    return a->toString();
}

QStringList ScriptedPrompts::choose_files(QWidget *, const QString &title, const QString &)
{
    records_.push_back({"files", title, {}});
    auto a = take();
    // Without an answer, the dialog reads as cancelled and gives an empty list.
    return a ? a->toStringList() : QStringList{};
}

QString ScriptedPrompts::choose_folder(QWidget *, const QString &title, const QString &)
{
    records_.push_back({"folder", title, {}});
    auto a = take();
    return a ? a->toString() : QString{};
}

ScopedScriptedPrompts::ScopedScriptedPrompts()
{
    auto p = std::make_unique<ScriptedPrompts>();
    // The raw pointer lets the caller script answers and read records while the holder owns the
    // instance.
    p_ = p.get();
    install_prompts(std::move(p));
}

ScopedScriptedPrompts::~ScopedScriptedPrompts()
{
    // Installing nullptr destroys the scripted instance; the next prompts() call creates Qt
    // dialogs again.
    install_prompts(nullptr);
}

}  // namespace kelvarin
