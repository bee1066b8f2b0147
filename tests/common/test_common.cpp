/*
 * Tests the scripted prompts, the work queue and the queue pump. The scripted prompts hand out
 * queued answers in order, decline once the queue is empty, and record every call, declined ones
 * included. The queue test pushes from four threads and then checks that each producer's items
 * came out in its own order. The pump test checks that one throwing pass does not stop later
 * passes.
 */
#include <QCoreApplication>
#include <QTest>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/widgets/prompts.h"
#include "common/core/work_queue.h"

using namespace kelvarin;

class TestCommon : public QObject {
    Q_OBJECT
private slots:
    void scripted_prompts_answer_in_order_and_decline_when_empty()
    {
        ScopedScriptedPrompts p;
        p->queue_answer(true);
        // An empty QVariant gives ask_yes_no_cancel no choice, and it comes back as an empty
        // optional.
        p->queue_answer(QVariant());  // Cancel
        p->queue_answer(QStringLiteral("baru.txt"));
        QVERIFY(prompts().ask_yes_no(nullptr, "T1", "q1"));
        QCOMPARE(prompts().ask_yes_no_cancel(nullptr, "T2", "q2"), std::optional<bool>());
        QCOMPARE(prompts().ask_text(nullptr, "T3", "q3", "x"), std::optional<QString>("baru.txt"));
        // Nothing queued: every question is declined.
        QVERIFY(!prompts().ask_yes_no(nullptr, "T4", "q4"));
        QCOMPARE(prompts().ask_text(nullptr, "T5", "q5", "x"), std::optional<QString>());
        QVERIFY(prompts().choose_folder(nullptr, "T6").isEmpty());
        prompts().show_error(nullptr, "Folder", "Lokasi tidak ditemukan:\n/x");
        // Seven records: six questions, two of them answered and four declined, plus the one error
        // shown.
        QCOMPARE(p->records().size(), size_t(7));
        QCOMPARE(p->of_kind("error").size(), size_t(1));
        QCOMPARE(p->of_kind("error")[0].title, QString("Folder"));
        QCOMPARE(p->of_kind("error")[0].text, QString("Lokasi tidak ditemukan:\n/x"));
    }

    void queue_keeps_fifo_order_across_threads()
    {
        WorkQueue<int> q;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&q, t] {
                for (int i = 0; i < 1000; ++i)
                    q.push(t * 1000 + i);
            });
        for (auto &th : threads)
            th.join();
        // Each producer's last seen index starts at -1, so its item 0 passes the i > last check.
        std::vector<int> last(4, -1);
        int count = 0;
        while (auto v = q.try_pop()) {
            // Each value encodes its producer and position as t * 1000 + i; for example, 2005
            // decodes to producer 2, item 5.
            const int t = *v / 1000, i = *v % 1000;
            QVERIFY(i > last[t]);  // each producer's items stay in order
            last[t] = i;
            ++count;
        }
        QCOMPARE(count, 4000);
    }

    void pump_keeps_polling_after_a_failing_pass()
    {
        int passes = 0;
        // Only the first pass throws. Reaching three passes shows the pump went on polling after
        // the exception.
        QueuePump pump(nullptr, [&] {
            ++passes;
            if (passes == 1)
                throw std::runtime_error("boom");
        }, 5);
        pump.start();
        QTRY_VERIFY_WITH_TIMEOUT(passes >= 3, 5000);
        // Stopped before passes goes out of scope, because the callback holds a reference to it.
        pump.stop();
    }
};

QTEST_GUILESS_MAIN(TestCommon)
#include "test_common.moc"
