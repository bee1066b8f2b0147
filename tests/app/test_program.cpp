// The program as a whole: its About box and its answer to the signals a session or a
// service manager sends when it ends.
#include <QTest>
#include <QWidget>

#include <csignal>

#include "app/program.h"
#include "common/widgets/prompts.h"

using namespace kelvarin;

class TestProgram : public QObject {
    Q_OBJECT
private slots:
    void f1_shows_the_version_from_the_build()
    {
        ScopedScriptedPrompts prompts;
        QWidget window;
        install_about_shortcut(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_F1);
        const auto shown = prompts->of_kind(QStringLiteral("info"));
        QCOMPARE(shown.size(), std::size_t(1));
        QCOMPARE(shown[0].title, QStringLiteral("Tentang Kelvarin"));
        QVERIFY2(shown[0].text.startsWith(QStringLiteral("Kelvarin " EXPECTED_VERSION "\n")),
                 qPrintable(shown[0].text));
    }

#ifndef _WIN32
    // A terminating signal closes the window through its close path instead of ending
    // the process on the spot.
    void termination_signal_closes_the_window()
    {
        QWidget window;
        close_on_termination_signals(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 5000);
    }
#endif
};

QTEST_MAIN(TestProgram)
#include "test_program.moc"
