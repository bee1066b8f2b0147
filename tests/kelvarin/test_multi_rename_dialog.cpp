/*
 * Exercises MultiRenameDialog with Qt Test: each private slot builds a dialog over a parentless
 * owner widget, a list of paths and a rename action, then checks the layout, the live preview
 * text, and what happens on apply, on cancel and while a job runs. The recorder helper makes an
 * action that counts its calls, keeps its arguments and returns a RenameJob that has already
 * finished, so apply completes without waiting. Other slots pass actions that throw, or that keep
 * the job open so the test can drive its progress and its stop. ScopedScriptedPrompts captures
 * error prompts so they can be read back instead of blocking in a message box.
 */
#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "common/widgets/prompts.h"
#include "files/error.h"
#include "kelvarin/multi_rename_dialog.h"

#include <memory>

using namespace kelvarin;

class TestMultiRenameDialog : public QObject {
    Q_OBJECT

private:
    // What the rename action received; count stays 0 in every test that expects the action never
    // to run.
    struct Calls {
        int count = 0;
        QStringList paths, names;
    };
    // Records the call and returns a job that has already ended well.
    static RenameAction recorder(Calls &calls)
    {
        // The lambda holds calls by reference, so the Calls object must outlive the dialog that
        // stores the action; each test declares it before the dialog, so it is destroyed after the
        // dialog.
        return [&calls](const QStringList &paths, const QStringList &names) {
            ++calls.count;
            calls.paths = paths;
            calls.names = names;
            // One job per call, sized by the number of paths, as the dialog's progress count
            // expects.
            auto job = std::make_shared<RenameJob>(paths.size());
            // finish runs before the job is returned, with no error and the stop flag false, so
            // the dialog sees a completed run as soon as the action returns.
            job->finish(RenameOutcome{std::nullopt, false, paths, paths});
            return job;
        };
    }

private slots:
    void builds_the_window()
    {
        QWidget owner;
        Calls calls;
        // With the default template {name}_{n}{ext}, start 1 and three digits, these two paths
        // preview as Foto_001.jpg and Scan_002.png, which is the text checked below.
        MultiRenameDialog dlg(&owner, {"/d/Foto.jpg", "/d/Scan.png"}, recorder(calls));
        QCOMPARE(dlg.windowTitle(), QString("Rename Multifile"));
        // Opening size and smallest size are fixed values; the font test further down shows that
        // some widths grow with the font.
        QCOMPARE(dlg.size(), QSize(620, 430));
        QCOMPARE(dlg.minimumSize(), QSize(560, 390));
        QCOMPARE(dlg.windowModality(), Qt::ApplicationModal);
        QCOMPARE(dlg.parentWidget(), &owner);
        auto *heading = dlg.findChild<QLabel *>("heading_label");
        QVERIFY(heading);
        QCOMPARE(heading->text(), QString("Rename Banyak File"));
        auto *hint = dlg.findChild<QLabel *>("hint_label");
        QVERIFY(hint);
        QCOMPARE(hint->text(),
                 QString("Gunakan {name}, {ext}, {n}, {date}. Contoh: Dokumen_{n}_{name}{ext}"));
        QCOMPARE(dlg.findChild<QLineEdit *>("template_var")->text(), QString("{name}_{n}{ext}"));
        QCOMPARE(dlg.findChild<QLineEdit *>("start_var")->text(), QString("1"));
        QCOMPARE(dlg.findChild<QLineEdit *>("digits_var")->text(), QString("3"));
        // Fixed widths at the default font; sized_for_the_window_fonts checks how they scale.
        QCOMPARE(dlg.findChild<QLineEdit *>("start_var")->width(), 100);
        QCOMPARE(dlg.findChild<QPushButton *>("button_terapkan")->width(), 120);
        QCOMPARE(dlg.findChild<QPushButton *>("button_batal")->width(), 100);
        auto *preview = dlg.findChild<QPlainTextEdit *>("preview_box");
        QVERIFY(preview);
        QVERIFY(preview->isReadOnly());
        // The preview runs once when the dialog opens.
        QCOMPARE(preview->toPlainText(),
                 QString::fromUtf8("Foto.jpg  \u2192  Foto_001.jpg\nScan.png  \u2192  Scan_002.png\n"));
    }

    void preview_follows_every_field()
    {
        QWidget owner;
        Calls calls;
        MultiRenameDialog dlg(&owner, {"/d/a.txt", "/e/b", "/d/c.md"}, recorder(calls));
        auto *preview = dlg.preview_box();
        // Each setText recomputes the preview. With start 9 and one digit the numbers run 9, 10,
        // 11; the digit count only pads, so 10 and 11 keep both digits. "/e/b" has no extension,
        // so {ext} is empty and the directory does not appear in the preview.
        dlg.start_entry()->setText("9");
        dlg.digits_entry()->setText("1");
        QCOMPARE(preview->toPlainText(),
                 QString::fromUtf8("a.txt  \u2192  a_9.txt\nb  \u2192  b_10\nc.md  \u2192  c_11.md\n"));
        dlg.start_entry()->setText("-5");
        dlg.digits_entry()->setText("3");
        // With start -5 and three digits the numbers show as -05, -04, -03, so the minus sign
        // counts toward the width of three.
        dlg.template_entry()->setText("{n}{ext}");
        QCOMPARE(preview->toPlainText(),
                 QString::fromUtf8("a.txt  \u2192  -05.txt\nb  \u2192  -04\nc.md  \u2192  -03.md\n"));
        const QString today = QDate::currentDate().toString("yyyyMMdd");
        // A doubled brace gives a literal brace, so {{x}} shows as {x}. Only the start of the text
        // is compared because every line carries the same date.
        dlg.template_entry()->setText("{date}{{x}}");
        QVERIFY(preview->toPlainText().startsWith(QString::fromUtf8("a.txt  \u2192  ") + today + "{x}\n"));

        // Each row fills all three fields; the preview then holds only the error text, prefixed
        // with "Kesalahan: ", and stays read-only.
        const struct {
            const char *templ, *start, *digits, *text;
        } failures[] = {
            {"{name}", "1", "abc", "Kesalahan: Nomor awal dan digit nomor harus berupa angka."},
            {"   ", "1", "3", "Kesalahan: Template tidak boleh kosong."},
            {"x{n}:", "1", "3", "Kesalahan: Nama tidak valid: x001:"},
            {"{foo}", "1", "3", "Kesalahan: Placeholder tidak dikenal: {foo}. Gunakan {name}, {ext}, {n} atau {date}."},
        };
        // Fields are set in the order template, start, digits, so the previews in between may show
        // other states; only the text after the last field is compared.
        for (const auto &f : failures) {
            dlg.template_entry()->setText(f.templ);
            dlg.start_entry()->setText(f.start);
            dlg.digits_entry()->setText(f.digits);
            QCOMPARE(preview->toPlainText(), QString::fromUtf8(f.text));
            QVERIFY(preview->isReadOnly());
        }
        // Building or validating the preview never calls the rename action.
        QCOMPARE(calls.count, 0);
    }

    void preview_shows_the_first_hundred()
    {
        // 150 paths, 50 more than the preview lists.
        QStringList paths;
        for (int i = 0; i < 150; ++i)
            paths << QString("/d/f%1.txt").arg(i);
        QWidget owner;
        Calls calls;
        MultiRenameDialog dlg(&owner, paths, recorder(calls));
        // The preview holds 100 entry lines, a blank line and a summary line with no newline after
        // it, so splitting gives 102 parts. Index 99 is the hundredth file, f99, numbered 100.
        const QStringList lines = dlg.preview_box()->toPlainText().split('\n');
        QCOMPARE(lines.size(), 102);
        QCOMPARE(lines[99], QString::fromUtf8("f99.txt  \u2192  f99_100.txt"));
        QCOMPARE(lines[100], QString());
        QCOMPARE(lines[101], QString("... dan 50 item lainnya"));
    }

    void apply_runs_the_action_and_closes()
    {
        // Prompts go to the scripted recorder while this object lives, so no modal box blocks the
        // click.
        ScopedScriptedPrompts prompts;
        QWidget owner;
        Calls calls;
        MultiRenameDialog dlg(&owner, {"/d/Foto.jpg", "/d/Scan.png"}, recorder(calls));
        dlg.show();
        QTest::mouseClick(dlg.apply_button(), Qt::LeftButton);
        QCOMPARE(calls.count, 1);
        QCOMPARE(calls.paths, QStringList({"/d/Foto.jpg", "/d/Scan.png"}));
        QCOMPARE(calls.names, QStringList({"Foto_001.jpg", "Scan_002.png"}));
        // QTRY_VERIFY gives the dialog event-loop turns to act on the finished job before it
        // hides.
        QTRY_VERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // A run that ends well shows no prompt.
        QVERIFY(prompts->records().empty());
    }

    void failures_show_an_error_and_keep_the_dialog_open()
    {
        ScopedScriptedPrompts prompts;
        QWidget owner;
        int calls = 0;
        MultiRenameDialog dlg(&owner, {"/d/a.txt", "/d/b.txt"},
                              [&](const QStringList &, const QStringList &) -> std::shared_ptr<RenameJob> {
                                  ++calls;
                                  throw Error("Nama tujuan sudah ada: a_001.txt");
                              });
        dlg.show();
        QTest::mouseClick(dlg.apply_button(), Qt::LeftButton);
        QCOMPARE(calls, 1);
        QVERIFY(dlg.isVisible());
        QCOMPARE(prompts->records().size(), size_t(1));
        QCOMPARE(prompts->records()[0].kind, QString("error"));
        QCOMPARE(prompts->records()[0].title, QString("Rename Multifile"));
        QCOMPARE(prompts->records()[0].text, QString("Nama tujuan sudah ada: a_001.txt"));

        // A building failure never reaches the action.
        dlg.digits_entry()->setText("x");
        // digits "x" fails while the names are built, so the action is not called. The prompt
        // holds the bare message, without the "Kesalahan: " prefix the preview uses.
        QTest::mouseClick(dlg.apply_button(), Qt::LeftButton);
        QCOMPARE(calls, 1);
        QVERIFY(dlg.isVisible());
        QCOMPARE(prompts->records().size(), size_t(2));
        QCOMPARE(prompts->records()[1].text, QString("Nomor awal dan digit nomor harus berupa angka."));
    }

    // While the renames run the dialog shows their count and its stop control; "Batal",
    // Escape and the close button stop them instead of closing; the end decides the rest.
    void a_running_job_shows_progress_and_stops_instead_of_closing()
    {
        ScopedScriptedPrompts prompts;
        QWidget owner;
        // outcome is what the job finishes with, stays_open says whether the dialog remains after
        // the run, and result is the expected dialog result (-1 where the dialog stays open and
        // result is not checked).
        struct Case {
            const char *name;
            RenameOutcome outcome;
            bool stays_open;
            int result;
        };
        const Case cases[] = {
            {"stopped", RenameOutcome{std::nullopt, true, {"/d/a.txt"}, {"/d/a_001.txt"}}, false,
             int(QDialog::Rejected)},
            {"failed", RenameOutcome{QString("Nama tujuan sudah ada: b_002.txt"), false, {}, {}}, true, -1},
            {"done", RenameOutcome{std::nullopt, false, {}, {}}, false, int(QDialog::Accepted)},
        };
        for (const Case &c : cases) {
            // One recorder serves all cases, so it is cleared to count only this case's prompts.
            prompts->clear();
            std::shared_ptr<RenameJob> job;
            // The action keeps the job in the outer variable and returns it unfinished, so the
            // dialog stays running until the test calls finish.
            MultiRenameDialog dlg(&owner, {"/d/a.txt", "/d/b.txt"},
                                  [&](const QStringList &paths, const QStringList &) {
                                      job = std::make_shared<RenameJob>(paths.size());
                                      return job;
                                  });
            dlg.show();
            QTest::mouseClick(dlg.apply_button(), Qt::LeftButton);
            QVERIFY2(dlg.running(), c.name);
            // One of the two renames done; QTRY_COMPARE waits because the label need not change
            // within set_done itself.
            job->set_done(1);
            QTRY_COMPARE(dlg.progress_label()->text(), QString("Me-rename: 1 / 2 item ..."));
            QVERIFY(dlg.progress_label()->isVisible() && dlg.stop_button()->isVisible());
            QVERIFY(!dlg.cancel_button()->isVisible() && !dlg.apply_button()->isEnabled());
            QVERIFY(!dlg.template_entry()->isEnabled());
            // Escape while running only requests a stop on the job; the dialog stays visible.
            QTest::keyClick(&dlg, Qt::Key_Escape);
            QVERIFY(dlg.isVisible());
            QVERIFY(job->stop_requested());
            // The outcome decides the rest: the stop flag closes the dialog as Rejected, an error
            // keeps it open with one error prompt and the normal buttons back, and neither closes
            // it as Accepted.
            job->finish(c.outcome);
            QTRY_VERIFY2(!dlg.running(), c.name);
            QCOMPARE(dlg.isVisible(), c.stays_open);
            if (c.stays_open) {
                QCOMPARE(prompts->of_kind("error").size(), std::size_t(1));
                // error is dereferenced only in this branch, where the one case that stays open
                // has an error set.
                QCOMPARE(prompts->of_kind("error")[0].text, *c.outcome.error);
                QVERIFY(dlg.apply_button()->isEnabled() && dlg.cancel_button()->isVisible());
                QVERIFY(!dlg.stop_button()->isVisible() && !dlg.progress_label()->isVisible());
            } else {
                QCOMPARE(dlg.result(), c.result);
                QVERIFY(prompts->of_kind("error").empty());
            }
        }
    }

    void cancel_closes_without_renaming()
    {
        QWidget owner;
        Calls calls;
        MultiRenameDialog dlg(&owner, {"/d/a.txt", "/d/b.txt"}, recorder(calls));
        dlg.show();
        // Cancel closes the dialog as Rejected without calling the action.
        QTest::mouseClick(dlg.cancel_button(), Qt::LeftButton);
        QCOMPARE(calls.count, 0);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!dlg.isVisible());
    }

    void fonts_come_from_the_window()
    {
        QWidget owner;
        Calls calls;
        QList<QWidget *> seen;
        // The fourth argument is a font pass. It is called exactly once, with the dialog itself,
        // and the fonts it sets on the labels are still in place afterwards.
        MultiRenameDialog dlg(&owner, {"/d/a", "/d/b"}, recorder(calls), [&](QWidget *w) {
            seen << w;
            for (auto *label : w->findChildren<QLabel *>()) {
                QFont f("Segoe UI", 15);
                f.setBold(true);
                label->setFont(f);
            }
        });
        QCOMPARE(seen, QList<QWidget *>({&dlg}));
        QCOMPARE(dlg.findChild<QLabel *>("heading_label")->font().pointSize(), 15);

        // A failing font pass is ignored.
        MultiRenameDialog quiet(&owner, {"/d/a", "/d/b"}, recorder(calls),
                                [](QWidget *) { throw std::runtime_error("no fonts"); });
        // The dialog is still built, and its preview filled, when the font pass throws.
        QVERIFY(!quiet.preview_box()->toPlainText().isEmpty());
    }

    // In the window's bold fonts, small and large, nothing is cut; an error wraps.
    void sized_for_the_window_fonts()
    {
        // The font pass applies bold fonts of size 12 and 24 to every child. Sizes scale from 12:
        // line edits must be at least 36 and 72 high, and the start entry is exactly 100 and 200
        // wide.
        for (int size : {12, 24}) {
            QWidget owner;
            Calls calls;
            MultiRenameDialog dlg(&owner, {"/d/a.txt", "/d/b.txt"}, recorder(calls), [size](QWidget *w) {
                QFont f("Segoe UI", size);
                f.setBold(true);
                for (auto *child : w->findChildren<QWidget *>())
                    child->setFont(f);
            });
            dlg.show();
            // Sizes are checked only once the window is exposed and the layout has settled.
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            for (auto *b : dlg.findChildren<QPushButton *>()) {
                // Every button is at least as large as its size hint, so no button text is cut;
                // the button text names a failing button.
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
                QVERIFY2(b->height() >= b->sizeHint().height(), qPrintable(b->text()));
            }
            for (auto *e : dlg.findChildren<QLineEdit *>())
                QVERIFY2(e->height() >= e->sizeHint().height() && e->height() >= 36 * size / 12,
                         qPrintable(e->objectName()));
            QCOMPARE(dlg.start_entry()->width(), 100 * size / 12);
            // The preview does not wrap while it lists names, wraps to the widget width while it
            // shows an error, and stops wrapping again when the template is valid.
            QCOMPARE(dlg.preview_box()->lineWrapMode(), QPlainTextEdit::NoWrap);
            dlg.template_entry()->setText("{bogus}");
            QCOMPARE(dlg.preview_box()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
            dlg.template_entry()->setText("{name}{ext}");
            QCOMPARE(dlg.preview_box()->lineWrapMode(), QPlainTextEdit::NoWrap);
        }
    }
};

QTEST_MAIN(TestMultiRenameDialog)
#include "test_multi_rename_dialog.moc"
