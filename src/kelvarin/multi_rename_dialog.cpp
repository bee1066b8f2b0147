/*
 * Renames several items from one template: each edit of the template, start number or digit count
 * rebuilds the preview of the new names. Terapkan turns the fields into names and hands them, with
 * the paths, to the action given at construction. A RenameJob that the action returns runs
 * elsewhere, and a 50 ms timer polls its progress and its outcome. While it runs, the fields are
 * locked and Hentikan takes the place of Batal. Rejecting then only asks the job to stop, and the
 * dialog closes once the job reports its end; it stays open after an error.
 */
#include "kelvarin/multi_rename_dialog.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "common/widgets/look.h"
#include "common/widgets/prompts.h"
#include "common/widgets/text_widgets.h"
#include "files/error.h"

namespace kelvarin {

MultiRenameDialog::MultiRenameDialog(QWidget *owner, QStringList paths, RenameAction action,
                                     FontApplier apply_fonts)
    : QDialog(owner), paths_(std::move(paths)), sources_(rename_sources(paths_)),
      action_(std::move(action))
{
    setObjectName(QStringLiteral("multi_rename_dialog"));
    setWindowTitle(MULTI_RENAME_TITLE);
    // Application-modal: no other window, the explorer included, takes input while renames are
    // chosen or run.
    setWindowModality(Qt::ApplicationModal);
    resize(620, 430);
    setMinimumSize(560, 390);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(0);

    heading_ = new QLabel(QStringLiteral("Rename Banyak File"), this);
    heading_->setObjectName(QStringLiteral("heading_label"));
    const QFont heading_font = ui_font_of(20);
    heading_->setFont(heading_font);
    layout->addWidget(heading_);
    layout->addSpacing(4);

    hint_ = new QLabel(
        QStringLiteral("Gunakan {name}, {ext}, {n}, {date}. Contoh: Dokumen_{n}_{name}{ext}"), this);
    hint_->setObjectName(QStringLiteral("hint_label"));
    hint_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    hint_->setTextFormat(Qt::PlainText);
    layout->addWidget(hint_);
    layout->addSpacing(12);

    auto *form = new QGridLayout;
    form->setContentsMargins(12, 10, 12, 10);
    form->setHorizontalSpacing(24);
    form->setVerticalSpacing(20);
    auto *template_label = new QLabel(QStringLiteral("Template"), this);
    template_label->setObjectName(QStringLiteral("template_label"));
    template_entry_ = new QLineEdit(QStringLiteral("{name}_{n}{ext}"), this);
    template_entry_->setObjectName(QStringLiteral("template_var"));
    auto *start_label = new QLabel(QStringLiteral("Nomor awal"), this);
    start_label->setObjectName(QStringLiteral("start_label"));
    start_entry_ = new QLineEdit(QStringLiteral("1"), this);
    start_entry_->setObjectName(QStringLiteral("start_var"));
    start_entry_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *digits_label = new QLabel(QStringLiteral("Digit nomor"), this);
    digits_label->setObjectName(QStringLiteral("digits_label"));
    digits_entry_ = new QLineEdit(QStringLiteral("3"), this);
    digits_entry_->setObjectName(QStringLiteral("digits_var"));
    digits_entry_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    form->addWidget(template_label, 0, 0);
    form->addWidget(template_entry_, 0, 1, 1, 3);
    form->addWidget(start_label, 1, 0);
    form->addWidget(start_entry_, 1, 1, Qt::AlignLeft);
    form->addWidget(digits_label, 1, 2);
    form->addWidget(digits_entry_, 1, 3, Qt::AlignLeft);
    form->setColumnStretch(3, 1);
    layout->addLayout(form);

    preview_box_ = new QPlainTextEdit(this);
    preview_box_->setObjectName(QStringLiteral("preview_box"));
    preview_box_->setReadOnly(true);
    preview_box_->setLineWrapMode(QPlainTextEdit::NoWrap);
    preview_box_->setMinimumHeight(180);
    const QFont editor_font = editor_font_of(12);
    preview_box_->setFont(editor_font);
    layout->addWidget(preview_box_, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 12, 0, 0);
    buttons->setSpacing(8);
    progress_label_ = new QLabel(this);
    progress_label_->setObjectName(QStringLiteral("progress_label"));
    progress_label_->setTextFormat(Qt::PlainText);
    progress_label_->hide();
    buttons->addWidget(progress_label_, 1);
    buttons->addStretch(1);
    apply_button_ = new QPushButton(QStringLiteral("Terapkan"), this);
    apply_button_->setObjectName(QStringLiteral("button_terapkan"));
    apply_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // With auto-default off, Enter in a field triggers none of the buttons, so a rename starts
    // only from a click on Terapkan.
    apply_button_->setAutoDefault(false);
    cancel_button_ = new QPushButton(QStringLiteral("Batal"), this);
    cancel_button_->setObjectName(QStringLiteral("button_batal"));
    cancel_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    cancel_button_->setAutoDefault(false);
    stop_button_ = new QPushButton(QStringLiteral("Hentikan"), this);
    stop_button_->setObjectName(QStringLiteral("button_hentikan_rename"));
    stop_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    stop_button_->setAutoDefault(false);
    stop_button_->hide();
    buttons->addWidget(apply_button_);
    buttons->addWidget(cancel_button_);
    buttons->addWidget(stop_button_);
    layout->addLayout(buttons);

    // The timer is started and stopped only by set_running, so it ticks just while a job is held.
    job_timer_ = new QTimer(this);
    job_timer_->setInterval(50);
    connect(job_timer_, &QTimer::timeout, this, &MultiRenameDialog::poll_job);

    connect(apply_button_, &QPushButton::clicked, this, &MultiRenameDialog::apply);
    connect(cancel_button_, &QPushButton::clicked, this, &MultiRenameDialog::reject);
    // Stop and Cancel share reject(): while a job runs it becomes a stop request, otherwise it
    // closes the dialog.
    connect(stop_button_, &QPushButton::clicked, this, &MultiRenameDialog::reject);
    for (QLineEdit *e : {template_entry_, start_entry_, digits_entry_})
        connect(e, &QLineEdit::textChanged, this, &MultiRenameDialog::update_preview);

    if (apply_fonts) {
        try {
            apply_fonts(this);
        } catch (const std::exception &) {
            // Fonts are cosmetic: the dialog works in the default ones.
        }
    }
    // Fields and buttons as given, or as tall and wide as the fonts now need.
    const int size = template_entry_->font().pointSize() > 0 ? template_entry_->font().pointSize() : 12;
    for (QLineEdit *e : {template_entry_, start_entry_, digits_entry_})
        e->setMinimumHeight(std::max(font_scaled(36, size), e->sizeHint().height()));
    // The two number fields are never narrower than 100, whatever font_scaled gives at small
    // sizes.
    start_entry_->setFixedWidth(std::max(100, font_scaled(100, size)));
    digits_entry_->setFixedWidth(std::max(100, font_scaled(100, size)));
    set_caption_floor(apply_button_, 120, 36);
    set_caption_floor(cancel_button_, 100, 36);
    // The sizes above hold at the default font; a larger one needs the room its layout asks.
    resize(QDialog::size().expandedTo(layout->minimumSize()));
    set_caption_floor(stop_button_, 100, 36);
    update_preview();
}

// Names in the order of sources_, from the fields' current text; its callers catch the Error that
// a bad template or number raises.
QStringList MultiRenameDialog::build_names() const
{
    return build_rename_names(sources_, template_entry_->text(), start_entry_->text(),
                              digits_entry_->text());
}

// Runs at construction and on every text change. A failure shows its message in the preview box in
// place of the names, not in a box, so typing is never interrupted.
void MultiRenameDialog::update_preview()
{
    QString text;
    bool error = false;
    try {
        text = rename_preview_text(sources_, build_names());
    } catch (const Error &e) {
        text = rename_preview_error_text(e.message());
        error = true;
    }
    // Names keep one line each; an error wraps so that none of it hides to the right.
    preview_box_->setLineWrapMode(error ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    preview_box_->setPlainText(text);
}

void MultiRenameDialog::apply()
{
    // One job per dialog: a second apply while one runs does nothing.
    if (job_)
        return;
    QString failure;
    try {
        const QStringList names = build_names();
        std::shared_ptr<RenameJob> job;
        // With no action, or no job returned, there is nothing to watch, and the dialog is
        // accepted at once.
        if (action_)
            job = action_(paths_, names);
        if (!job) {
            accept();
            return;
        }
        job_ = std::move(job);
        set_running(true);
        // The first poll happens at once, so the label shows a count before the first tick, and a
        // job that has already ended closes the dialog without a 50 ms wait.
        poll_job();
        return;
    } catch (const Error &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    // The dialog stays open with the fields as typed, so the user can correct them and apply
    // again.
    prompts().show_error(this, MULTI_RENAME_TITLE, failure);
}

void MultiRenameDialog::reject()
{
    // The Escape key, Batal and Hentikan all land here. While a job runs, the first call asks it
    // to stop and disables Hentikan, so repeated presses change nothing. poll_job closes the
    // dialog once the job reports that it stopped.
    if (job_) {
        job_->request_stop();
        stop_button_->setEnabled(false);
        return;
    }
    QDialog::reject();
}

void MultiRenameDialog::set_running(bool running)
{
    // Locks the fields and Terapkan while running; the swap of Batal for Hentikan keeps a single
    // visible way to leave.
    for (QWidget *w : std::initializer_list<QWidget *>{template_entry_, start_entry_, digits_entry_,
                                                       apply_button_})
        w->setEnabled(!running);
    cancel_button_->setVisible(!running);
    stop_button_->setVisible(running);
    stop_button_->setEnabled(running);
    progress_label_->setVisible(running);
    if (running)
        job_timer_->start();
    else
        job_timer_->stop();
}

void MultiRenameDialog::poll_job()
{
    if (!job_)
        return;
    const std::optional<RenameOutcome> outcome = job_->result();
    // No outcome yet: the job is still running, and the label shows items done out of the total.
    if (!outcome) {
        progress_label_->setText(rename_progress_text(job_->done(), job_->total()));
        return;
    }
    // Cleared before anything else, so that after an error Terapkan starts a new job and Batal
    // closes the dialog again.
    job_.reset();
    set_running(false);
    if (outcome->error) {
        prompts().show_error(this, MULTI_RENAME_TITLE, *outcome->error);
        return;
    }
    // A stopped job closes through QDialog::reject directly, since the override would only ask
    // again for a stop; a finished job accepts the dialog.
    if (outcome->stopped)
        QDialog::reject();
    else
        accept();
}

}  // namespace kelvarin
