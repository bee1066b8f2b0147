#pragma once
// Every modal box, question, text prompt and file/folder chooser goes through this seam,
// so that tests can answer them with a script.
#include <QFont>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
class QMessageBox;
class QInputDialog;

namespace kelvarin {

// What a text prompt selects of its preset value: all of it, or a file name without its
// extension (as file managers do on rename).
enum class TextSelection { All, Stem };

class Prompts {
public:
    virtual ~Prompts() = default;
    virtual void show_error(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void show_info(QWidget *parent, const QString &title, const QString &text) = 0;
    // true = Yes, false = No (closing the box counts as No).
    virtual bool ask_yes_no(QWidget *parent, const QString &title, const QString &text) = 0;
    // A yes/no question whose two buttons say what they do; the same answers.
    virtual bool ask_choice(QWidget *parent, const QString &title, const QString &text,
                            const QString &yes_caption, const QString &no_caption)
    {
        (void)yes_caption;
        (void)no_caption;
        return ask_yes_no(parent, title, text);
    }
    // true = Yes, false = No, nullopt = Cancel (closing the box counts as Cancel).
    virtual std::optional<bool> ask_yes_no_cancel(QWidget *parent, const QString &title,
                                                  const QString &text) = 0;
    // A yes/no/cancel question whose first two buttons say what they do; the same answers.
    virtual std::optional<bool> ask_choice_cancel(QWidget *parent, const QString &title, const QString &text,
                                                  const QString &yes_caption, const QString &no_caption)
    {
        (void)yes_caption;
        (void)no_caption;
        return ask_yes_no_cancel(parent, title, text);
    }
    // nullopt when the user cancels.
    virtual std::optional<QString> ask_text(QWidget *parent, const QString &title,
                                            const QString &label, const QString &initial = {},
                                            TextSelection select = TextSelection::All) = 0;
    // A text prompt whose input is not shown (a passphrase); nullopt when the user cancels.
    virtual std::optional<QString> ask_secret(QWidget *parent, const QString &title, const QString &label)
    {
        return ask_text(parent, title, label);
    }
    // Empty list when the user cancels.
    virtual QStringList choose_files(QWidget *parent, const QString &title,
                                     const QString &start_dir = {}) = 0;
    // Empty text when the user cancels.
    virtual QString choose_folder(QWidget *parent, const QString &title,
                                  const QString &start_dir = {}) = 0;
};

// A window tells the dialogs it parents which font to use (its interface font, which
// follows its font size); dialogs of a window that told nothing keep the application font.
void set_prompt_font(QWidget *window, const QFont &font);

// The boxes the Qt prompts show, built but not run: Indonesian captions ("Ya", "Tidak",
// "Batal", "OK"), the parent window's prompt font, buttons sized for their text.
// kind: "error", "info", "yes_no" or "yes_no_cancel".
std::unique_ptr<QMessageBox> make_message_box(QWidget *parent, const QString &kind,
                                              const QString &title, const QString &text);
std::unique_ptr<QInputDialog> make_text_dialog(QWidget *parent, const QString &title,
                                               const QString &label, const QString &initial,
                                               TextSelection select);

// The prompts in use. Defaults to the Qt dialogs; tests install a ScriptedPrompts.
Prompts &prompts();
// Replaces the prompts in use; passing nullptr restores the Qt dialogs.
void install_prompts(std::unique_ptr<Prompts> p);

class QtPrompts : public Prompts {
public:
    void show_error(QWidget *parent, const QString &title, const QString &text) override;
    void show_info(QWidget *parent, const QString &title, const QString &text) override;
    bool ask_yes_no(QWidget *parent, const QString &title, const QString &text) override;
    bool ask_choice(QWidget *parent, const QString &title, const QString &text,
                    const QString &yes_caption, const QString &no_caption) override;
    std::optional<bool> ask_yes_no_cancel(QWidget *parent, const QString &title,
                                          const QString &text) override;
    std::optional<bool> ask_choice_cancel(QWidget *parent, const QString &title, const QString &text,
                                          const QString &yes_caption, const QString &no_caption) override;
    std::optional<QString> ask_text(QWidget *parent, const QString &title, const QString &label,
                                    const QString &initial, TextSelection select) override;
    std::optional<QString> ask_secret(QWidget *parent, const QString &title, const QString &label) override;
    QStringList choose_files(QWidget *parent, const QString &title,
                             const QString &start_dir) override;
    QString choose_folder(QWidget *parent, const QString &title, const QString &start_dir) override;
};

// Records every prompt and answers from a queue. Without a queued answer a question is
// declined: No, Cancel, nullopt, or an empty choice.
class ScriptedPrompts : public Prompts {
public:
    struct Record {
        QString kind;  // "error", "info", "yes_no", "yes_no_cancel", "text", "files", "folder"
        QString title;
        QString text;
    };

    // Answers are taken in order by the questions. Use bool for yes/no, QVariant() for
    // Cancel in yes/no/cancel or ask_text, QString for ask_text/choose_folder,
    // QStringList for choose_files.
    void queue_answer(const QVariant &answer) { answers_.push_back(answer); }
    const std::vector<Record> &records() const { return records_; }
    void clear() { records_.clear(); answers_.clear(); }
    std::size_t pending_answers() const { return answers_.size(); }
    // The records of one kind ("error", ...).
    std::vector<Record> of_kind(const QString &kind) const;

    void show_error(QWidget *parent, const QString &title, const QString &text) override;
    void show_info(QWidget *parent, const QString &title, const QString &text) override;
    bool ask_yes_no(QWidget *parent, const QString &title, const QString &text) override;
    std::optional<bool> ask_yes_no_cancel(QWidget *parent, const QString &title,
                                          const QString &text) override;
    std::optional<QString> ask_text(QWidget *parent, const QString &title, const QString &label,
                                    const QString &initial, TextSelection select) override;
    QStringList choose_files(QWidget *parent, const QString &title,
                             const QString &start_dir) override;
    QString choose_folder(QWidget *parent, const QString &title, const QString &start_dir) override;

private:
    std::optional<QVariant> take();
    std::vector<Record> records_;
    std::deque<QVariant> answers_;
};

// Installs a ScriptedPrompts for the lifetime of this object and gives access to it.
class ScopedScriptedPrompts {
public:
    ScopedScriptedPrompts();
    ~ScopedScriptedPrompts();
    ScriptedPrompts *operator->() { return p_; }
    ScriptedPrompts &operator*() { return *p_; }

private:
    ScriptedPrompts *p_;
};

// The question both windows ask before unsaved editor text would be dropped: yes saves,
// no drops, nothing (cancel) keeps everything as it is. Each window has its own wording.
inline const QString UNSAVED_EDITOR_TITLE = QStringLiteral("Perubahan Belum Disimpan");
inline const QString EXPLORER_UNSAVED_QUESTION = QStringLiteral("Simpan perubahan pada editor?");
inline const QString REMOTE_UNSAVED_QUESTION = QStringLiteral("Simpan perubahan editor?");
inline std::optional<bool> ask_unsaved_editor(QWidget *parent, const QString &question)
{
    return prompts().ask_yes_no_cancel(parent, UNSAVED_EDITOR_TITLE, question);
}

}  // namespace kelvarin
