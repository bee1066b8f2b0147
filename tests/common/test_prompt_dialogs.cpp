// The Qt dialogs of the prompts seam, built as the program shows them (not run).
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common/widgets/prompts.h"

using namespace kelvarin;

namespace {

// Sorted so the comparison does not depend on the order the dialog lays its buttons out.
QStringList captions(QWidget *dialog)
{
    QStringList out;
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        out << b->text();
    out.sort();
    return out;
}

// A caption fits when the button is at least as wide as its own size hint asks.
void verify_buttons_fit(QWidget *dialog)
{
    // Shown and events processed so the layout has given each button its real width before the
    // checks.
    dialog->show();
    QApplication::processEvents();
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
        // Besides the size hint, each button must leave at least 16 pixels beyond its caption's
        // advance, so a squeezing style cannot clip the caption.
        QVERIFY2(b->width() >= b->fontMetrics().horizontalAdvance(b->text()) + 16, qPrintable(b->text()));
    }
    dialog->hide();
}

}  // namespace

class TestPromptDialogs : public QObject {
    Q_OBJECT
private slots:
    void boxes_speak_indonesian_in_the_windows_font_data()
    {
        // Each row gives a box kind, its expected captions in sorted order, and which standard
        // button Escape triggers.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("escape");
        QTest::newRow("error") << "error" << QStringList{"OK"} << int(QMessageBox::Ok);
        QTest::newRow("info") << "info" << QStringList{"OK"} << int(QMessageBox::Ok);
        QTest::newRow("yes_no") << "yes_no" << QStringList{"Tidak", "Ya"} << int(QMessageBox::No);
        QTest::newRow("yes_no_cancel") << "yes_no_cancel" << QStringList{"Batal", "Tidak", "Ya"}
                                       << int(QMessageBox::Cancel);
    }
    void boxes_speak_indonesian_in_the_windows_font()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, buttons);
        QFETCH(int, escape);
        QMainWindow window;
        // The prompt font is set on the child, so a box parented to the child must take on the 20
        // point bold font.
        QWidget *child = new QWidget(&window);
        window.setCentralWidget(child);
        const QFont big(QStringLiteral("Liberation Sans"), 20, QFont::Bold);
        set_prompt_font(child, big);
        // A window style that squeezes pill buttons must not reach the dialog's buttons.
        window.setStyleSheet(QStringLiteral("QPushButton { padding: 0; max-height: 12px; }"));

        // The text holds markup, and PlainText format means the tags are shown as written rather
        // than rendered.
        auto box = make_message_box(child, kind, QStringLiteral("Judul"), QStringLiteral("<b>a%1b</b>"));
        QCOMPARE(captions(box.get()), buttons);
        QCOMPARE(box->font().pointSize(), 20);
        QVERIFY(box->font().bold());
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->escapeButton(), box->button(QMessageBox::StandardButton(escape)));
        verify_buttons_fit(box.get());
    }

    // A question whose buttons say what they do: the captions given, sized to fit, and the
    // first of them answers yes.
    void choice_buttons_say_what_they_do()
    {
        QMainWindow window;
        bool checked = false;
        // ask_choice blocks in the box's own event loop, so this zero-delay timer only runs once
        // that box is the active modal widget.
        QTimer::singleShot(0, &window, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QCOMPARE(captions(box), QStringList({"Batal", "Lewati yang ditolak"}));
            for (QPushButton *b : box->findChildren<QPushButton *>())
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
            checked = true;
            // The first caption is on the Yes button, so clicking it must make ask_choice return
            // true.
            box->button(QMessageBox::Yes)->click();
        });
        QtPrompts prompts;
        QVERIFY(prompts.ask_choice(&window, QStringLiteral("Item Ditolak"), QStringLiteral("1 item"),
                                   QStringLiteral("Lewati yang ditolak"), QStringLiteral("Batal")));
        QVERIFY(checked);
    }

    void rename_box_selects_the_stem_and_fits_long_names_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<int>("select");
        QTest::addColumn<QString>("selected");
        // Stem selects up to the last dot; a name without an extension or a name starting with a
        // dot is selected whole. A folder with All is selected whole despite its dot.
        QTest::newRow("file") << "laporan akhir.final.docx" << int(TextSelection::Stem) << "laporan akhir.final";
        QTest::newRow("no extension") << "Makefile" << int(TextSelection::Stem) << "Makefile";
        QTest::newRow("dot file") << ".bashrc" << int(TextSelection::Stem) << ".bashrc";
        QTest::newRow("folder") << "arsip.2024" << int(TextSelection::All) << "arsip.2024";
    }
    void rename_box_selects_the_stem_and_fits_long_names()
    {
        QFETCH(QString, initial);
        QFETCH(int, select);
        QFETCH(QString, selected);
        QWidget window;
        const QFont big(QStringLiteral("Liberation Sans"), 16, QFont::Bold);
        set_prompt_font(&window, big);
        auto dialog = make_text_dialog(&window, QStringLiteral("Rename"), QStringLiteral("Nama baru:"), initial,
                                       TextSelection(select));
        // As shown: the layout decides the size, and every text wears the window's font.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // The shown dialog must be at least 50 average characters of the big font wide, so long
        // names fit.
        QVERIFY(dialog->width() >= 50 * QFontMetrics(big).averageCharWidth());
        for (QWidget *part : dialog->findChildren<QWidget *>())
            if (qobject_cast<QLabel *>(part) || qobject_cast<QLineEdit *>(part))
                QCOMPARE(part->font().pointSize(), 16);
        QLineEdit *edit = dialog->findChild<QLineEdit *>();
        QVERIFY(edit);
        QCOMPARE(edit->text(), initial);
        // Showing the dialog and focusing the field keep the selection.
        edit->setFocus(Qt::TabFocusReason);
        QTest::qWait(20);
        QCOMPARE(edit->selectedText(), selected);
        QCOMPARE(captions(dialog.get()), (QStringList{"Batal", "OK"}));
        QVERIFY(dialog->minimumWidth() >= 50 * dialog->fontMetrics().averageCharWidth());
        verify_buttons_fit(dialog.get());
    }
};

QTEST_MAIN(TestPromptDialogs)
#include "test_prompt_dialogs.moc"
