// Audio and video through libVLC: prepared, playing, stopped and failed states.
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include <vlc/vlc.h>

#include "common/widgets/prompts.h"
#include "file_preview/preview_frame.h"
#include "preview_fixtures.h"

using namespace kelvarin;

// Qt Test case for the preview frame's media branch. The temporary folder holds the generated
// clips and is removed with the test object.
class TestPreviewMedia : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Finds a push button among the frame's children by object name. The names passed by
    // media_buttons must match the frame's own, because the result is used without a check.
    static QPushButton *button(UniversalPreviewFrame &f, const char *name)
    {
        return f.findChild<QPushButton *>(name);
    }
    // Returns true only when play, pause and stop all have the given enabled state. It returns
    // false at the first button that differs.
    static bool media_buttons(UniversalPreviewFrame &f, bool enabled)
    {
        for (const char *n : {"button___play", "button_pause", "button_stop"})
            if (button(f, n)->isEnabled() != enabled)
                return false;
        return true;
    }

private slots:
    void audio_prepares_plays_stops_and_restarts()
    {
        // Records any prompt the frame raises. The empty-records check after playback requires
        // that play, pause and stop raised none.
        ScopedScriptedPrompts script;
        const QString wav = dir.filePath("nada.wav");
        // A three-second clip. Every wait below also accepts Ended, in case the clip finishes
        // before a step is observed.
        fixtures::write_wav(wav, 3.0);
        UniversalPreviewFrame f;
        f.show();
        // A .wav path takes the audio branch. The label text is set at once, before the worker has
        // built the player.
        f.show_path(wav);
        QCOMPARE(f.findChild<QLabel *>("image_label")->text(), QString("Preview audio\nKlik Play untuk memutar."));
        // The player is made on a worker; the buttons wait for it.
        QVERIFY(f.loading());
        QVERIFY(media_buttons(f, false));
        // Allows up to ten seconds for the worker to build the player.
        QTRY_VERIFY_WITH_TIMEOUT(!f.loading(), 10000);
        QCOMPARE(f.status_text(), QString("Media siap diputar dengan VLC. Instal VLC Media Player apabila "
                                          "tombol Play tidak bekerja."));
        QVERIFY(f.has_media_player());
        QVERIFY(media_buttons(f, true));
        QCOMPARE(f.media_state(), int(libvlc_NothingSpecial));  // nothing plays on its own

        // Playing and Ended are both accepted, because polling may only see the state after the
        // clip has run out.
        button(f, "button___play")->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.media_state() == libvlc_Playing || f.media_state() == libvlc_Ended, 10000);
        // The pause button toggles. This click pauses, and the next click on the same button
        // resumes.
        button(f, "button_pause")->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.media_state() == libvlc_Paused || f.media_state() == libvlc_Ended, 10000);
        button(f, "button_pause")->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.media_state() == libvlc_Playing || f.media_state() == libvlc_Ended, 10000);

        // Stop keeps a usable player: Play starts the file over.
        button(f, "button_stop")->click();
        // Stop takes effect before click returns, so the state is read without waiting.
        QCOMPARE(f.media_state(), int(libvlc_Stopped));
        QVERIFY(f.has_media_player());
        QVERIFY(media_buttons(f, true));
        button(f, "button___play")->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.media_state() == libvlc_Playing || f.media_state() == libvlc_Ended, 10000);
        QVERIFY(script->records().empty());

        // Showing something else ends playback and frees the player.
        f.show_message("lain");
        // show_message drops the player at once: no wait is needed before the check.
        QVERIFY(!f.has_media_player());
        QVERIFY(media_buttons(f, false));

        // Something else shown while the player is being made: that player never lands.
        f.show_path(wav);
        f.show_message("lain");
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QVERIFY(!f.has_media_player());
        QVERIFY(media_buttons(f, false));
        QCOMPARE(f.status_text(), QString("lain"));
        // With no player, stop and close must do nothing harmful.
        f.stop_media();
        f.close_preview();
    }

    void video_prompt_and_release_on_clear()
    {
        const QString vid = dir.filePath("klip.mp4");
        // The .mp4 name selects the video label even though the content is WAV.
        fixtures::write_wav(vid, 0.5);  // what matters here is the branch, not the stream
        UniversalPreviewFrame f;
        f.show_path(vid);
        QCOMPARE(f.findChild<QLabel *>("image_label")->text(), QString("Preview video\nKlik Play untuk memutar."));
        QTRY_VERIFY_WITH_TIMEOUT(f.has_media_player(), 10000);
        f.clear();
        QVERIFY(!f.has_media_player());
        QVERIFY(media_buttons(f, false));
        // A second clear, with nothing left to release.
        f.clear();
        f.close_preview();
    }

    void unusable_libvlc_disables_the_buttons()
    {
        const QString wav = dir.filePath("b.wav");
        fixtures::write_wav(wav, 0.2);
        // libVLC is given an option it does not know, so the player the worker builds cannot be
        // made.
        UniversalPreviewFrame::set_extra_vlc_options({"--kelvarin-no-such-option"});
        UniversalPreviewFrame f;
        f.show_path(wav);
        // Cleared right after show_path. The expected failure shows that the options were taken
        // before show_path returned.
        UniversalPreviewFrame::set_extra_vlc_options({});
        QTRY_VERIFY_WITH_TIMEOUT(!f.loading(), 10000);
        QCOMPARE(f.status_text(), QString("VLC/libVLC tidak tersedia. Instal VLC Media Player, lalu buka ulang "
                                          "aplikasi; atau gunakan Buka Eksternal."));
        QCOMPARE(f.findChild<QLabel *>("image_label")->text(), QString("Preview audio\nKlik Play untuk memutar."));
        QVERIFY(!f.has_media_player());
        QVERIFY(media_buttons(f, false));
        // Without a player, these calls must leave the frame as it is.
        f.play_media();
        f.pause_media();
        f.stop_media();
    }
};

// QTEST_MAIN supplies main. The moc include is needed because a Q_OBJECT class is defined in this
// .cpp file.
QTEST_MAIN(TestPreviewMedia)
#include "test_preview_media.moc"
