/*
 * Routes every user prompt through one replaceable Prompts object, which prompts() hands out and
 * creates as a QtPrompts on first use when none is installed. QtPrompts maps each call onto a
 * standard Qt dialog. ScriptedPrompts instead answers from a queue of prepared values and records
 * each prompt it was given, so code that asks the user can run without dialogs.
 * ScopedScriptedPrompts installs a scripted instance for its lifetime and removes it again, after
 * which the next prompts() call falls back to Qt dialogs.
 */
#include "prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace kelvarin {

namespace {
std::unique_ptr<Prompts> &current()
{
    static std::unique_ptr<Prompts> p;
    return p;
}
}  // namespace

Prompts &prompts()
{
    auto &p = current();
    // When nothing is installed, or nullptr was installed, a QtPrompts is created here and kept
    // until it is replaced.
    if (!p)
        p = std::make_unique<QtPrompts>();
    return *p;
}

void install_prompts(std::unique_ptr<Prompts> p)
{
    // Replacing the pointer destroys the instance installed before, so a reference taken from
    // prompts() earlier must not be kept across this call.
    current() = std::move(p);
}

// ---- Qt dialogs -------------------------------------------------------------------------

void QtPrompts::show_error(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::critical(parent, title, text);
}

void QtPrompts::show_info(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::information(parent, title, text);
}

bool QtPrompts::ask_yes_no(QWidget *parent, const QString &title, const QString &text)
{
    // Yes is the default button; any result other than Yes counts as false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<bool> QtPrompts::ask_yes_no_cancel(QWidget *parent, const QString &title,
                                                 const QString &text)
{
    auto r = QMessageBox::question(parent, title, text,
                                   QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                   QMessageBox::Yes);
    if (r == QMessageBox::Yes)
        return true;
    if (r == QMessageBox::No)
        return false;
    return std::nullopt;
}

std::optional<QString> QtPrompts::ask_text(QWidget *parent, const QString &title,
                                           const QString &label, const QString &initial)
{
    bool ok = false;
    QString s = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    // ok is false when the user cancels; an accepted empty field still returns an empty string,
    // not nullopt.
    if (!ok)
        return std::nullopt;
    return s;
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
    // Answers are consumed in call order; once they run out, every prompt gets its no-answer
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
    // An invalid QVariant in the script stands for Cancel, as does running out of answers.
    if (!a || !a->isValid())
        return std::nullopt;
    return a->toBool();
}

std::optional<QString> ScriptedPrompts::ask_text(QWidget *, const QString &title,
                                                 const QString &label, const QString &)
{
    // The label is recorded where other records keep the message text; the initial text is
    // ignored.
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
    // Installing nullptr destroys the scripted instance; later prompts() calls build Qt dialogs
    // again.
    install_prompts(nullptr);
}

}  // namespace kelvarin
