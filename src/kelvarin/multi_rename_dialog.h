#pragma once
// The dialog that previews a name template over many items and applies it.
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "fileops/multi_rename.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kelvarin {

inline const QString MULTI_RENAME_TITLE = QStringLiteral("Rename Multifile");

// Starts the renames (the window's _rename_many) and returns the running job, or nothing
// when there is nothing to wait for; throws Error with the text to show.
using RenameAction =
    std::function<std::shared_ptr<RenameJob>(const QStringList &paths, const QStringList &names)>;
// Gives a widget and its descendants the window's fonts.
using FontApplier = std::function<void(QWidget *)>;

class MultiRenameDialog : public QDialog {
    Q_OBJECT
public:
    // `owner` is the explorer window; the dialog is modal for the whole program.
    MultiRenameDialog(QWidget *owner, QStringList paths, RenameAction action,
                      FontApplier apply_fonts = {});

    // The new names from the fields; throws Error with the text to show.
    QStringList build_names() const;
    void update_preview();
    // "Terapkan": build, start the action and show its progress; it closes when the job
    // has ended well or was stopped. A failure shows an error box and the dialog stays open.
    void apply();
    // While a job runs, "Batal", Escape and the close button stop it instead of closing.
    void reject() override;
    bool running() const { return job_ != nullptr; }

    const QStringList &paths() const { return paths_; }
    QLineEdit *template_entry() const { return template_entry_; }
    QLineEdit *start_entry() const { return start_entry_; }
    QLineEdit *digits_entry() const { return digits_entry_; }
    QPlainTextEdit *preview_box() const { return preview_box_; }
    QPushButton *apply_button() const { return apply_button_; }
    QPushButton *cancel_button() const { return cancel_button_; }
    QPushButton *stop_button() const { return stop_button_; }
    QLabel *progress_label() const { return progress_label_; }

private:
    void poll_job();
    void set_running(bool running);

    QStringList paths_;
    std::vector<RenameSource> sources_;
    RenameAction action_;
    QLabel *heading_ = nullptr;
    QLabel *hint_ = nullptr;
    QLineEdit *template_entry_ = nullptr;
    QLineEdit *start_entry_ = nullptr;
    QLineEdit *digits_entry_ = nullptr;
    QPlainTextEdit *preview_box_ = nullptr;
    QPushButton *apply_button_ = nullptr;
    QPushButton *cancel_button_ = nullptr;
    QPushButton *stop_button_ = nullptr;
    QLabel *progress_label_ = nullptr;
    std::shared_ptr<RenameJob> job_;
    QTimer *job_timer_ = nullptr;
};

}  // namespace kelvarin
