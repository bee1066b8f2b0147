// Large texts landing in a text box in slices: whole and exact at the end, no undo step,
// no modification, read-only meanwhile, and ended cleanly by whatever replaces them.
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <memory>

#include "common/widgets/text_widgets.h"

using namespace kelvarin;

namespace {

// About `chars` characters in lines of varied length, with a non-BMP character and, when
// asked, CR LF line breaks throughout.
QString sample(qsizetype chars, bool crlf)
{
    QString text;
    text.reserve(chars + 200);
    for (int i = 0; text.size() < chars; ++i) {
        text += QStringLiteral("baris %1 ").arg(i) + QString(i % 97, QLatin1Char('x')) +
                QString::fromUtf8("\xF0\x9F\x98\x80 é");
        text += crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    }
    return text;
}

bool landed(const QPlainTextEdit &box)
{
    return QTest::qWaitFor([&] { return !text_landing(&box); }, 60000);
}

}  // namespace

class TestTextLanding : public QObject {
    Q_OBJECT

private slots:
    void large_texts_land_whole_without_undo_or_modification()
    {
        struct Case {
            const char *name;
            QString text;
        };
        // A single line far longer than a slice goes in whole; CR LF is never cut in two.
        const QList<Case> cases = {
            {"lines", sample(3 * 1024 * 1024, false)},
            {"crlf", sample(1024 * 1024, true)},
            {"one long line", QString(2 * 1024 * 1024, QLatin1Char('a')) + QStringLiteral("\nakhir")},
            {"small", QStringLiteral("kecil\n")},
        };
        for (const Case &c : cases) {
            QPlainTextEdit box;
            box.setUndoRedoEnabled(true);
            box.setPlainText(QStringLiteral("sebelumnya"));
            QSignalSpy modified(box.document(), &QTextDocument::modificationChanged);
            int done = 0;
            land_plain_text(&box, c.text, [&] { ++done; });
            if (c.text.size() > 100000 && c.text.count(u'\n') > 1) {
                QVERIFY2(text_landing(&box), c.name);
                QVERIFY2(box.isReadOnly(), c.name);
                QVERIFY2(box.document()->characterCount() - 1 < c.text.size(), c.name);
            }
            QVERIFY2(landed(box), c.name);
            QCOMPARE(done, 1);
            QVERIFY2(plain_text_of(&box) == c.text, c.name);
            QVERIFY2(!box.document()->isModified(), c.name);
            QVERIFY2(!box.document()->isUndoAvailable(), c.name);
            QVERIFY2(box.isUndoRedoEnabled(), c.name);
            QVERIFY2(!box.isReadOnly(), c.name);
            QCOMPARE(box.textCursor().position(), 0);
            // Typing afterwards is one undo step that leads back to the whole text.
            box.moveCursor(QTextCursor::End);
            box.insertPlainText(QStringLiteral("!"));
            QVERIFY2(box.document()->isUndoAvailable(), c.name);
            box.undo();
            QVERIFY2(plain_text_of(&box) == c.text, c.name);
        }
    }

    // Two boxes landing at once take turns: one slice per pass of the event loop, so the
    // passes stay short and timers get their turn between them.
    void two_landings_take_turns_one_slice_per_pass()
    {
        const QString big = sample(2 * 1024 * 1024, false);
        QPlainTextEdit a, b;
        land_plain_text(&a, big);
        land_plain_text(&b, big);
        int a_turns = 0, b_turns = 0;
        for (int pass = 0; pass < 100000 && (text_landing(&a) || text_landing(&b)); ++pass) {
            const int a_before = a.document()->characterCount(), b_before = b.document()->characterCount();
            QCoreApplication::sendPostedEvents();  // one pass of the posted events
            const bool a_grew = a.document()->characterCount() != a_before;
            const bool b_grew = b.document()->characterCount() != b_before;
            QVERIFY2(!(a_grew && b_grew), "both boxes got a slice in one pass");
            a_turns += a_grew;
            b_turns += b_grew;
        }
        QVERIFY(!text_landing(&a) && !text_landing(&b));
        QVERIFY(plain_text_of(&a) == big && plain_text_of(&b) == big);
        QVERIFY(a_turns > 1 && b_turns > 1);
    }

    void a_landing_ends_cleanly_when_replaced_stopped_or_destroyed()
    {
        const QString big = sample(4 * 1024 * 1024, false);
        QPlainTextEdit box;
        int done = 0;

        // A later landing wins: the first never completes.
        land_plain_text(&box, big, [&] { ++done; });
        QVERIFY(text_landing(&box));
        land_plain_text(&box, QStringLiteral("baru\n") + big, [&] { done += 10; });
        QVERIFY(landed(box));
        QCOMPARE(done, 10);
        QVERIFY(plain_text_of(&box) == QStringLiteral("baru\n") + big);

        // set_plain_text ends it; the box is writable again and keeps the new text.
        done = 0;
        land_plain_text(&box, big, [&] { ++done; });
        set_plain_text(&box, QStringLiteral("pesan"));
        QVERIFY(!text_landing(&box));
        QVERIFY(!box.isReadOnly());
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(plain_text_of(&box), QStringLiteral("pesan"));
        QCOMPARE(done, 0);

        // Stopped: what has landed stays, nothing more comes.
        land_plain_text(&box, big, [&] { ++done; });
        stop_text_landing(&box);
        const QString kept = plain_text_of(&box);
        QVERIFY(big.startsWith(kept) && kept.size() < big.size());
        QVERIFY(!QTest::qWaitFor([&] { return plain_text_of(&box) != kept; }, 200));
        QCOMPARE(done, 0);

        // The box is destroyed in the middle: the landing goes with it.
        auto doomed = std::make_unique<QPlainTextEdit>();
        land_plain_text(doomed.get(), big, [&] { ++done; });
        doomed.reset();
        QVERIFY(!QTest::qWaitFor([&] { return done != 0; }, 200));
    }
};

QTEST_MAIN(TestTextLanding)
#include "test_text_landing.moc"
