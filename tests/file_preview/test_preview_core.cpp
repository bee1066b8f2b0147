// The panel's core: dispatch order, messages, text decoding and limits, picture fitting.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/widgets/prompts.h"
#include "file_preview/image_fit.h"
#include "files/file_kinds.h"
#include "file_preview/preview_frame.h"
#include "preview_fixtures.h"
#include "preview_wait.h"

using namespace kelvarin;
using namespace kelvarin::file_preview;

// Every fixture file lives in one `QTemporaryDir` owned by the test object and removed with it;
// each slot builds its own panels.
class TestPreviewCore : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    // Writes the bytes and returns the full path, so a call can be passed straight to `show_path`
    // or `show_settled`.
    QString make(const QString &name, const QByteArray &data) const
    {
        fixtures::write_file(path(name), data);
        return path(name);
    }
    // Finds a button by object name; a null result makes the caller's check fail with that name.
    static QPushButton *button(UniversalPreviewFrame &f, const char *name)
    {
        return f.findChild<QPushButton *>(name);
    }
    // The box pictures are fitted into, from the viewport's current size.
    static QSize box_of(UniversalPreviewFrame &f)
    {
        const QSize vp = f.findChild<QFrame *>("viewport")->size();
        // Mirrors the panel's fitting box: 24 px less than the viewport in each dimension, floored
        // at 180 x 140. A 600 x 500 viewport gives 576 x 476; a 150 x 100 one gives 180 x 140.
        return {std::max(180, vp.width() - 24), std::max(140, vp.height() - 24)};
    }

private slots:
    void human_size_steps_up_to_tb()
    {
        // The unit is chosen from the raw count before rounding to one decimal. So 1048575 B is
        // 1023.999 KB and prints as 1024.0 KB, not 1.0 MB. 1536 B is 1.5 KB. TB is the top unit,
        // so 1024^5 B reads 1024.0 TB. Negative sizes stay in bytes.
        const QList<QPair<qint64, QString>> cases = {
            {0, "0 B"},
            {1023, "1023 B"},
            {1024, "1.0 KB"},
            {1536, "1.5 KB"},
            {1024 * 1024 - 1, "1024.0 KB"},
            {8388608, "8.0 MB"},
            {104857600, "100.0 MB"},
            {1024LL * 1024 * 1024 * 1024 * 1024, "1024.0 TB"},
            {-5, "-5 B"},
        };
        for (const auto &[size, text] : cases)
            QCOMPARE(human_size(size), text);
    }

    void extensions_and_sets()
    {
        // Only the last suffix counts, and it is lower-cased. A dot that starts or ends the file
        // name gives no extension, a dot in a folder name is ignored, and backslash paths split
        // like slash paths.
        const QList<QPair<QString, QString>> cases = {
            {"/x/Report.PDF", ".pdf"}, {"archive.tar.gz", ".gz"}, {".htaccess", ""},
            {"/a/.env", ""},           {"name.", ""},             {"site.htaccess", ".htaccess"},
            {"/a.b/noext", ""},        {"C:\\d\\Foto.JPG", ".jpg"},
        };
        for (const auto &[p, ext] : cases)
            QCOMPARE(path_extension(p), ext);
        // The set sizes are fixed numbers, so any added or dropped extension shows up here.
        QCOMPARE(IMAGE_EXTENSIONS().size(), 9);
        QCOMPARE(AUDIO_EXTENSIONS().size(), 8);
        QCOMPARE(VIDEO_EXTENSIONS().size(), 9);
        QCOMPARE(TEXT_EXTENSIONS().size(), 34);
        // 8388608 is 8 × 1024 × 1024, which `human_size` prints as 8.0 MB.
        QCOMPARE(kelvarin::file_preview::MAX_TEXT_PREVIEW_BYTES, 8388608);
    }

    void initial_state_and_widgets()
    {
        // The second constructor argument is the font size, read back through `font_size()`.
        UniversalPreviewFrame f(nullptr, 11);
        QCOMPARE(f.title_text(), QString("Preview"));
        QCOMPARE(f.status_text(), QString("Pilih file untuk menampilkan preview."));
        QCOMPARE(f.font_size(), 11);
        QCOMPARE(f.ui_font().family(), QString("Segoe UI"));
        QVERIFY(f.ui_font().bold());
        QCOMPARE(f.mono_font().family(), QString("Consolas"));
        // These five buttons start disabled before anything is shown; `button_eksternal` alone
        // starts enabled.
        for (const char *name : {"button___hal", "button_hal__", "button___play", "button_pause", "button_stop"})
            QVERIFY2(button(f, name) && !button(f, name)->isEnabled(), name);
        QVERIFY(button(f, "button_eksternal")->isEnabled());
        QVERIFY(f.findChild<QPlainTextEdit *>("text_box")->isHidden());
        QVERIFY(!f.findChild<QLabel *>("image_label")->isHidden());
        // One call resizes both the status label and the text box.
        f.apply_font_size(15);
        QCOMPARE(f.font_size(), 15);
        QCOMPARE(f.findChild<QLabel *>("status_var")->font().pointSize(), 15);
        QCOMPARE(f.findChild<QPlainTextEdit *>("text_box")->font().pointSize(), 15);
    }

    void dispatch_and_messages()
    {
        UniversalPreviewFrame f;
        const QString missing = path("nope.txt");
        // A missing path still settles. The status takes the message's first line, the text box
        // adds the path after it, and the title is the file name.
        QVERIFY(show_settled(f, missing));
        QCOMPARE(f.text_content(), "File tidak ditemukan:\n" + missing);
        QCOMPARE(f.status_text(), QString("File tidak ditemukan:"));
        QCOMPARE(f.title_text(), QString("nope.txt"));

        QDir(dir.path()).mkpath("folder/sub");
        make("folder/a.txt", "a");
        make("folder/.hidden", "b");
        // An explicit title replaces the file name in the title bar.
        QVERIFY(show_settled(f, path("folder"), "Server: /x/folder"));
        QCOMPARE(f.title_text(), QString("Server: /x/folder"));
        // The item count may arrive after loading ends, hence the retrying compare. The 3 counts
        // `a.txt`, the hidden `.hidden` and the `sub` folder.
        QTRY_COMPARE_WITH_TIMEOUT(f.text_content(),
                                  "Folder\n\nLokasi: " + path("folder") + "\nJumlah item: 3", 5000);
        // A folder with "%1" in its name is shown as named; one that cannot be listed counts 0.
        QDir(dir.path()).mkpath("a%1b");
        make("a%1b/x", "x");
        QVERIFY(show_settled(f, path("a%1b")));
        QTRY_COMPARE_WITH_TIMEOUT(f.text_content(),
                                  "Folder\n\nLokasi: " + path("a%1b") + "\nJumlah item: 1", 5000);
#ifndef _WIN32
        // Root ignores permission bits, so the folder would still list and the expected 0 would
        // not hold.
        if (::geteuid() != 0) {
            QDir(dir.path()).mkpath("locked");
            // With owner write only, the folder exists but cannot be listed, so its count falls
            // back to 0.
            QFile::setPermissions(path("locked"), QFileDevice::WriteOwner);
            QVERIFY(show_settled(f, path("locked")));
            QTRY_COMPARE_WITH_TIMEOUT(f.text_content(),
                                      "Folder\n\nLokasi: " + path("locked") + "\nJumlah item: 0", 5000);
            // Read and execute are given back so the temporary directory can enter the folder when
            // it removes itself.
            QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
        }
#endif
        // A "%" and a digit in the path are text, not placeholders.
        for (const QString &name : {QString("a%2Cb"), QString("50%1")}) {
            // Each name must appear literally after "Lokasi:", and an empty folder counts 0.
            QVERIFY(QDir(dir.path()).mkpath(name));
            QVERIFY(show_settled(f, path(name)));
            QTRY_COMPARE_WITH_TIMEOUT(f.text_content(), "Folder\n\nLokasi: " + path(name) + "\nJumlah item: 0", 5000);
        }

        // Text by extension (even with a zero byte) versus the sniff for unknown names.
        QVERIFY(show_settled(f, make("site.htaccess", QByteArray("a\0b", 3))));
        // `site.htaccess` carries the listed `.htaccess` extension, so it is decoded as text
        // despite its zero byte.
        QVERIFY(f.status_text().startsWith("Teks — encoding"));
        // A bare `.htaccess` has no extension and reaches the sniff, which accepts plain UTF-8.
        QVERIFY(show_settled(f, make(".htaccess", "Deny from all\n")));
        QCOMPARE(f.text_content(), QString("Deny from all\n"));
        // A zero-byte file of unknown type passes the sniff and shows as an empty text of 0 B.
        QVERIFY(show_settled(f, make("empty.zzz", "")));
        QCOMPARE(f.status_text(), QString("Teks — encoding utf-8-sig — 0 B"));
        QVERIFY(!f.findChild<QPlainTextEdit *>("text_box")->isHidden());

        QByteArray binary(5000, 'x');
        // One zero byte inside the sample makes the sniff refuse the file. The 5000 B size prints
        // as 4.9 KB (5000 / 1024 ≈ 4.88), and "Lokasi" is the containing folder with native
        // separators.
        binary[100] = '\0';
        const QString bin = make("data.bin", binary);
        QVERIFY(show_settled(f, bin));
        QCOMPARE(f.text_content(),
                 "Preview internal belum tersedia untuk format ini.\n\nNama: data.bin\nUkuran: 4.9 KB\n"
                 "Lokasi: " + QDir::toNativeSeparators(dir.path()) +
                 "\n\nGunakan tombol Buka Eksternal untuk membukanya dengan aplikasi Windows.");
        QCOMPARE(f.status_text(), QString("Preview internal belum tersedia untuk format ini."));

#ifndef _WIN32
        // A named pipe is described, never read (reading would block).
        QVERIFY(mkfifo(QFile::encodeName(path("pipe.txt")).constData(), 0600) == 0);
        // The fifo has a text extension, yet it is only described, so `show_settled` returns
        // instead of hanging on a read with no writer.
        QVERIFY(show_settled(f, path("pipe.txt")));
        QVERIFY(f.text_content().startsWith("Preview internal belum tersedia untuk format ini.\n\nNama: pipe.txt"));
#endif

        // A UTF-8 character cut by the 4096-byte sample fails the sniff.
        QByteArray cut(4095, 'a');
        // 4095 'a' bytes plus the two-byte é make 4097 bytes. The 4096-byte sample ends on the
        // lone lead byte 0xC3, which is not valid UTF-8.
        cut += "\xC3\xA9";
        QVERIFY(show_settled(f, make("cut.zzz", cut)));
        QVERIFY(f.text_content().startsWith("Preview internal belum tersedia"));

        // The image branch comes before the text sniff; upper-case extensions count.
        QVERIFY(show_settled(f, make("Foto.JPG", "not really a picture")));
        // The bytes are no JPEG, so the image branch fails and reports it instead of falling
        // through to text; no source image is kept.
        QVERIFY(f.text_content().startsWith("Preview gagal:\n"));
        QCOMPARE(f.status_text(), QString("Preview gagal:"));
        QVERIFY(!f.has_image_source());

        // Office branches come before the text test too: a text file named .docx fails.
        QVERIFY(show_settled(f, make("notes.docx", "plain words")));
        // Plain text is not a zip package, so the failure carries libzip's reason.
        QVERIFY(f.text_content().startsWith("Preview gagal:\nBukan paket dokumen yang valid (libzip:"));

        // `show_message` clears `current_path` and resets the title to "Preview" unless a title is
        // passed. Only the message's first line goes to the status, so an empty message leaves the
        // status empty.
        f.show_message("Mengunduh...\nsebentar");
        QCOMPARE(f.title_text(), QString("Preview"));
        QVERIFY(!f.current_path().has_value());
        QCOMPARE(f.status_text(), QString("Mengunduh..."));
        f.show_message("", "Server");
        QCOMPARE(f.status_text(), QString(""));
        QCOMPARE(f.title_text(), QString("Server"));
    }

    void text_encodings_and_line_ends()
    {
        // Each case holds a file name, its raw bytes, the encoding label expected in the status
        // and the decoded text.
        struct Case {
            const char *name;
            QByteArray bytes;
            QString label;
            QString text;
        };
        // A BOM is dropped and CRLF becomes LF. Valid UTF-8 without a BOM is still labelled
        // utf-8-sig, and a lone CR becomes LF. Only the first of two BOMs is removed, so U+FEFF
        // remains. Byte 0x80 is invalid UTF-8, so cp1252 reads it as the euro sign.
        const QList<Case> cases = {
            {"bom.txt", "\xEF\xBB\xBFhalo\r\ndunia", "utf-8-sig", "halo\ndunia"},
            {"plain.txt", "caf\xC3\xA9\rlagi", "utf-8-sig", QString::fromUtf8("café\nlagi")},
            {"two_boms.txt", "\xEF\xBB\xBF\xEF\xBB\xBFx", "utf-8-sig", QString(QChar(0xFEFF)) + "x"},
            {"euro.txt", "harga \x80 5\r\n", "cp1252", QString::fromUtf8("harga € 5\n")},
            {"undef.txt", "a\x81\xE9", "latin-1", QString::fromUtf8("a\xC2\x81\xC3\xA9")},
        };
        // The panel is reused for every case, so each `show_settled` must replace the previous
        // text and status completely.
        UniversalPreviewFrame f;
        for (const auto &c : cases) {
            QVERIFY(show_settled(f, make(c.name, c.bytes)));
            QCOMPARE(f.text_content(), c.text);
            // The status size is the raw byte count, not the decoded length: `bom.txt` has 3 + 11
            // = 14 bytes and reads 14 B. In `undef.txt`, 0x81 has no cp1252 character, so latin-1
            // is used and every byte becomes the code point of the same value.
            QCOMPARE(f.status_text(),
                     QStringLiteral("Teks — encoding %1 — %2").arg(c.label, human_size(c.bytes.size())));
        }
        // Not UTF-8 and no listed extension: the sniff refuses it.
        QVERIFY(show_settled(f, make("legacy.dat", "a\x80z")));
        // `.dat` is not a listed text extension and 0x80 fails the UTF-8 sniff; no cp1252 fallback
        // applies outside the text branch.
        QVERIFY(f.text_content().startsWith("Preview internal belum tersedia"));
    }

    void text_size_limit()
    {
        UniversalPreviewFrame f;
        // A file of exactly the limit is still shown. The next file, one byte more, is refused,
        // and its 8388609 B also prints as 8.0 MB in the refusal.
        QByteArray big(kelvarin::file_preview::MAX_TEXT_PREVIEW_BYTES, 'a');
        QVERIFY(show_settled(f, make("limit.log", big)));
        QCOMPARE(f.status_text(), QString("Teks — encoding utf-8-sig — 8.0 MB"));
        big.append('b');
        QVERIFY(show_settled(f, make("over.log", big)));
        QCOMPARE(f.text_content(), QString("File teks terlalu besar untuk preview internal (8.0 MB).\n"
                                           "Batas preview: 8.0 MB."));
    }

    void image_fit_rules()
    {
        // A 2:1 picture in a 624-wide panel is limited by width, so the fitted width equals the
        // box width and the height follows the ratio.
        QImage big(2000, 1000, QImage::Format_RGB32);
        big.fill(Qt::red);
        QVERIFY(big.save(path("big.png")));
        QImage small(50, 40, QImage::Format_ARGB32);
        small.fill(QColor(0, 128, 0, 200));
        QVERIFY(small.save(path("small.png")));

        UniversalPreviewFrame f;
        f.resize(624, 600);
        f.show();
        f.show_path(path("big.png"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.displayed_image().isNull(), 10000);
        QCOMPARE(f.status_text(), QStringLiteral("Gambar: 2000 × 1000 piksel — %1")
                                      .arg(human_size(QFileInfo(path("big.png")).size())));
        // The kept source is the whole PNG converted to RGBA8888 at 2000 x 1000; what is displayed
        // is a fitted copy of it.
        QCOMPARE(f.image_source().format(), QImage::Format_RGBA8888);
        const QSize vp = f.findChild<QFrame *>("viewport")->size();
        const QSize box(std::max(180, vp.width() - 24), std::max(140, vp.height() - 24));
        QCOMPARE(f.displayed_image().size(), fit_size({2000, 1000}, box));
        QCOMPARE(f.displayed_image().width(), box.width());
        QCOMPARE(f.image_source().size(), QSize(2000, 1000));
        const QRgb mid = f.displayed_image().pixel(f.displayed_image().width() / 2, 5);
        // Resampling may move a channel by one, hence the ±1 tolerance when checking that the top
        // centre is still red.
        QVERIFY(qAbs(qRed(mid) - 255) <= 1 && qGreen(mid) <= 1);

        // Resizes refit from the decoded source (a PNG is decoded whole), after the debounce.
        f.resize(400, 600);
        // Refits happen after a debounce, so the width is polled until it matches the new box.
        QTRY_VERIFY_WITH_TIMEOUT(f.displayed_image().width() ==
                                     std::max(180, f.findChild<QFrame *>("viewport")->width() - 24),
                                 10000);
        QCOMPARE(f.image_source().size(), QSize(2000, 1000));
        f.resize(900, 700);
        QTRY_VERIFY_WITH_TIMEOUT(f.displayed_image().width() ==
                                     std::max(180, f.findChild<QFrame *>("viewport")->width() - 24),
                                 10000);

        // Never enlarged.
        f.show_path(path("small.png"));
        // A picture smaller than the box keeps its own 50 x 40 size.
        QTRY_VERIFY_WITH_TIMEOUT(f.displayed_image().size() == QSize(50, 40), 10000);

        // A viewport below 204 x 164 still fits into 180 x 140 (as a child, the panel may
        // be made smaller than its layout's minimum).
        QWidget holder;
        holder.resize(300, 300);
        UniversalPreviewFrame tiny(&holder);
        // As a child with a fixed geometry, the panel can be 120 x 150, smaller than its layout
        // would allow on its own.
        tiny.setGeometry(0, 0, 120, 150);
        holder.show();
        tiny.show_path(path("big.png"));
        QVERIFY(tiny.findChild<QFrame *>("viewport")->width() < 204);
        // The box floors at 180 x 140, and min(180/2000, 140/1000) = 0.09 scales 2000 x 1000 to
        // 180 x 90.
        QTRY_VERIFY_WITH_TIMEOUT(tiny.displayed_image().size() == QSize(180, 90), 10000);

        // A message drops both the source and the fitted image.
        f.show_message("x");
        QVERIFY(!f.has_image_source());
        QVERIFY(f.displayed_image().isNull());
    }

    void very_large_photo_is_decoded_reduced()
    {
        // 8000 x 6000 would need 192 MB as RGBA, beyond Qt's allocation limit.
        QImage photo(8000, 6000, QImage::Format_RGB888);
        photo.fill(QColor(200, 30, 30));
        QVERIFY(photo.save(path("48mp.jpg"), "JPEG", 50));
        // Releasing the encoder's copy keeps the 8000 x 6000 buffer out of memory while the panel
        // decodes.
        photo = QImage();
        UniversalPreviewFrame f;
        f.resize(900, 700);
        f.show();
        f.show_path(path("48mp.jpg"));
        QTRY_VERIFY2_WITH_TIMEOUT(!f.displayed_image().isNull(), qPrintable(f.text_content()), 10000);
        // Decoded at 1/8, the smallest size that still covers the box.
        QCOMPARE(f.image_source().size(), QSize(1000, 750));
        // Fitting is computed from the full 8000 x 6000 size, not from the 1000 x 750 decode.
        QCOMPARE(f.displayed_image().size(), fit_size({8000, 6000}, box_of(f)));
        QVERIFY(f.status_text().startsWith(QString("Gambar: 8000 × 6000 piksel — ")));

        // Any picture above 24 megapixels is decoded reduced to that when the box would
        // allow more.
        const DecodedPicture huge = decode_for_box(path("48mp.jpg"), {8000, 6000});
        QCOMPARE(huge.full_size, QSize(8000, 6000));
        QVERIFY(huge.reduced);
        QVERIFY(double(huge.image.width()) * huge.image.height() <= MAX_DECODED_PIXELS);
        // At least 5000 wide: the decode stays close to the cap instead of falling to a much
        // coarser step.
        QVERIFY(huge.image.width() >= 5000);
    }

    void later_selection_wins()
    {
        // A photo that takes a while to decode, then quick ones chosen before it lands.
        QImage photo(4000, 3000, QImage::Format_RGB888);
        photo.fill(QColor(220, 20, 20));
        // Quality 95 at 4000 x 3000 makes the decode slow enough to still be running when the
        // second choice arrives.
        QVERIFY(photo.save(path("slow.jpg"), "JPEG", 95));
        QImage quick(300, 200, QImage::Format_RGB32);
        quick.fill(QColor(20, 200, 20));
        QVERIFY(quick.save(path("quick.png")));
        const QString text = make("after.txt", "words\n");

        UniversalPreviewFrame f;
        f.resize(624, 600);
        f.show();
        struct Case {
            const char *name;
            QString second;
        };
        for (const Case &c : {Case{"picture", path("quick.png")}, Case{"text", text},
                              Case{"folder", dir.path()}, Case{"cleared", QString()}}) {
            // `slow.jpg` starts decoding on a worker, and the second choice replaces it before its
            // result can arrive.
            f.show_path(path("slow.jpg"));
            if (c.second.isEmpty())
                f.clear();
            else
                f.show_path(c.second);
            // Let every decode finish and its result reach the panel.
            QThreadPool::globalInstance()->waitForDone();
            QTest::qWait(50);
            // `value_or("-")` turns the empty optional after `clear()` into "-", so both kinds of
            // case compare as strings.
            QCOMPARE(f.current_path().value_or("-"), c.second.isEmpty() ? QString("-") : c.second);
            if (c.second == path("quick.png")) {
                QVERIFY2(!f.displayed_image().isNull(), c.name);
                QCOMPARE(f.displayed_image().size(), QSize(300, 200));
                QCOMPARE(f.displayed_image().pixelColor(150, 100), QColor(20, 200, 20));
                QVERIFY(f.status_text().startsWith("Gambar: 300 × 200 piksel"));
            } else {
                // Whatever the second choice was, the late `slow.jpg` result must leave no picture
                // and no "Gambar:" status behind.
                QVERIFY2(f.displayed_image().isNull() && !f.has_image_source(), c.name);
                QVERIFY2(!f.status_text().startsWith("Gambar:"), c.name);
            }
        }
    }

    void shown_picture_matches_box_and_resizes_reuse_it()
    {
        QImage photo(3200, 2400, QImage::Format_RGB888);
        photo.fill(QColor(30, 60, 200));
        QVERIFY(photo.save(path("photo4k.jpg"), "JPEG", 90));

        UniversalPreviewFrame f;
        f.resize(624, 600);
        f.show();
        f.show_path(path("photo4k.jpg"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.displayed_image().isNull(), 30000);
        // The displayed size comes from the full 3200 x 2400 dimensions, even though the decode is
        // smaller.
        QCOMPARE(f.displayed_image().size(), fit_size({3200, 2400}, box_of(f)));
        const QColor c = f.displayed_image().pixelColor(f.displayed_image().width() / 2, 10);
        QVERIFY(qAbs(c.blue() - 200) < 8 && qAbs(c.red() - 30) < 8);
        const QSize decoded = f.image_source().size();
        QVERIFY(decoded.width() < 3200);  // only what the box needs
        // `cacheKey` identifies the image data, so an equal key after shrinking shows that the
        // same decode was refitted, not decoded again.
        const qint64 key = f.image_source().cacheKey();

        // Smaller: fitted again from the same decoded picture.
        f.resize(624, 400);
        QTRY_COMPARE_WITH_TIMEOUT(f.displayed_image().size(), fit_size({3200, 2400}, box_of(f)), 30000);
        QCOMPARE(f.image_source().cacheKey(), key);

        // Larger than that decode covers: decoded again at a larger size.
        f.resize(1000, 900);
        QTRY_COMPARE_WITH_TIMEOUT(f.displayed_image().size(), fit_size({3200, 2400}, box_of(f)), 30000);
        // The new box needs more pixels than the first decode has, so a larger decode replaces it,
        // still at least as wide as what is shown.
        QVERIFY(f.image_source().width() > decoded.width());
        QVERIFY(f.image_source().width() >= f.displayed_image().width());
    }

    void animated_gif_shows_first_frame()
    {
        // Two 1x1 frames: red, then blue.
        const QByteArray gif = QByteArray::fromHex(
            "474946383961" "01000100" "800000" "ff0000" "0000ff"
            "21ff0b4e45545343415045322e30" "030100" "0000"
            "21f904040a000000" "2c00000000010001000002" "02440100"
            "21f904040a000000" "2c00000000010001000002" "024c0100"
            "3b");
        const QString p = make("anim.gif", gif);
        UniversalPreviewFrame f;
        f.show_path(p);
        // The hex bytes form a complete GIF file; the test waits for a source image and, on
        // timeout, prints whatever text the panel shows.
        QTRY_VERIFY2_WITH_TIMEOUT(f.has_image_source(), qPrintable(f.text_content()), 30000);
        QCOMPARE(f.image_source().size(), QSize(1, 1));
        // Only the first frame is kept, so the single pixel is red, not blue.
        QCOMPARE(QColor(f.image_source().pixel(0, 0)), QColor(255, 0, 0));
    }

    void lanczos_keeps_flat_colours_and_alpha()
    {
        // 301 x 203 to 97 x 61 is an uneven ratio in both directions, so filter taps fall between
        // source pixels.
        QImage img(301, 203, QImage::Format_RGBA8888);
        img.fill(QColor(10, 200, 30, 255));
        // A fully transparent stripe with a colour of its own must not bleed that colour.
        for (int y = 0; y < 203; ++y)
            for (int x = 150; x < 301; ++x)
                img.setPixelColor(x, y, QColor(255, 0, 255, 0));
        // Source column 150 maps to about output column 48 (150 × 97 / 301 ≈ 48.3), so pixel 48
        // straddles the transparent edge.
        const QImage out = lanczos_scale(img, {97, 61});
        QCOMPARE(out.size(), QSize(97, 61));
        // Far from the edge a flat colour comes back exactly, with no drift from the filter
        // weights.
        QCOMPARE(out.pixelColor(10, 30), QColor(10, 200, 30, 255));
        QCOMPARE(out.pixelColor(90, 30).alpha(), 0);
        const QColor edge = out.pixelColor(48, 30);
        // The edge pixel is partly opaque, yet its red and blue stay low. The transparent magenta
        // changed only the alpha, not the colour.
        QVERIFY(edge.alpha() > 0 && edge.red() < 40 && edge.blue() < 60);

        QImage rgb(500, 10, QImage::Format_RGB888);
        for (int x = 0; x < 500; ++x)
            for (int y = 0; y < 10; ++y)
                rgb.setPixelColor(x, y, QColor(x / 2, x / 2, x / 2));
        const QImage g = lanczos_scale(rgb, {50, 3});
        // An RGB888 source stays RGB888; no alpha channel is added.
        QCOMPARE(g.format(), QImage::Format_RGB888);
        for (int x = 1; x < 50; ++x)
            QVERIFY(qGray(g.pixel(x, 1)) >= qGray(g.pixel(x - 1, 1)));
        // `fit_size` never enlarges: 100 x 100 stays 100 x 100. A side that scales below one pixel
        // keeps one pixel: 1000 x 1 becomes 180 x 1, and 1 x 5000 becomes 1 x 140.
        QCOMPARE(fit_size({100, 100}, {180, 140}), QSize(100, 100));
        QCOMPARE(fit_size({1000, 1}, {180, 140}), QSize(180, 1));
        QCOMPARE(fit_size({1, 5000}, {180, 140}), QSize(1, 140));
    }

    void decode_for_box_takes_what_the_box_needs()
    {
        QImage img(1600, 1200, QImage::Format_RGB32);
        img.fill(QColor(20, 40, 220));
        QVERIFY(img.save(path("photo.jpg"), "JPEG", 90));
        QVERIFY(img.save(path("photo.png")));
        struct Case {
            QString file;
            QSize box, decoded;
            bool reduced;
        };
        // The fitted size of 1600 x 1200 decides the JPEG step. For box 876 x 676 the scale is
        // min(0.5475, 0.563), giving 876 x 657; half size, 800 wide, would not cover it, so the
        // decode is full. Box 780 x 560 needs 743 x 557, and 1/2 covers it. Box 300 x 300 needs
        // 300 x 225, and 1/4 (400 x 300) covers it where 1/8 would not. Box 100 x 100 takes 1/8.
        // PNG is always decoded whole.
        const QList<Case> cases = {
            {path("photo.jpg"), {876, 676}, {1600, 1200}, false},  // 1/2 would not cover 876
            {path("photo.jpg"), {780, 560}, {800, 600}, true},
            {path("photo.jpg"), {300, 300}, {400, 300}, true},
            {path("photo.jpg"), {100, 100}, {200, 150}, true},
            {path("photo.png"), {300, 300}, {1600, 1200}, false},  // no reduced decode
        };
        for (const Case &c : cases) {
            const DecodedPicture d = decode_for_box(c.file, c.box);
            QCOMPARE(d.full_size, QSize(1600, 1200));
            QCOMPARE(d.image.size(), c.decoded);
            QCOMPARE(d.reduced, c.reduced);
            // Neither source has an alpha channel, so both count as opaque.
            QVERIFY(d.opaque);
            // The decode is RGBA8888 whether it came from RGB32 JPEG or PNG data.
            QCOMPARE(d.image.format(), QImage::Format_RGBA8888);
            const QImage out = fit_decoded(d, c.box);
            QCOMPARE(out.size(), fit_size({1600, 1200}, c.box));
            const QColor px = out.pixelColor(out.width() / 2, out.height() / 2);
            // The ±8 tolerance allows for JPEG's lossy colours.
            QVERIFY(qAbs(px.blue() - 220) < 8 && qAbs(px.red() - 20) < 8);
        }
        // A reduced JPEG is fitted while it decodes: the same pixels as fitting it after.
        QImage grad(1600, 1200, QImage::Format_RGB32);
        for (int y = 0; y < grad.height(); ++y)
            for (int x = 0; x < grad.width(); ++x)
                grad.setPixel(x, y, qRgb(x % 256, (x + y) % 256, (y * 3) % 256));
        QVERIFY(grad.save(path("grad.jpg"), "JPEG", 90));
        for (const QSize box : {QSize(300, 300), QSize(780, 560), QSize(190, 150)}) {
            const DecodedPicture d = decode_for_box(path("grad.jpg"), box);
            QVERIFY(d.reduced);
            QVERIFY(!d.fitted.isNull());
            // The copy with `fitted` cleared forces `fit_decoded` to fit from the decoded rows.
            DecodedPicture after = d;
            after.fitted = QImage();
            QCOMPARE(d.fitted, fit_decoded(after, box));
            // When `fitted` is already set, `fit_decoded` returns it unchanged.
            QCOMPARE(fit_decoded(d, box), d.fitted);
        }
        // Damaged files: a picture (what libjpeg could make of it) fitted to the box, or an
        // error; the thread fitting rows as they come never outlives the rows.
        QFile whole(path("grad.jpg"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QByteArray scrambled = bytes;
        // From a third of the file on, every 97th byte becomes 0xFF, which corrupts the
        // entropy-coded data; the last two bytes are spared.
        for (qsizetype i = scrambled.size() / 3; i < scrambled.size() - 2; i += 97)
            scrambled[i] = char(0xFF);
        const QList<QPair<QString, QByteArray>> damaged = {
            {"cut.jpg", bytes.left(bytes.size() * 2 / 5)},
            {"scrambled.jpg", scrambled},
            {"header_only.jpg", bytes.left(700)},
        };
        // Each damaged file must give either a null image with an error, or a picture still sized
        // as a 1/4 decode.
        for (const auto &[name, data] : damaged) {
            QFile out(path(name));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(data);
            out.close();
            const DecodedPicture d = decode_for_box(path(name), {300, 300});
            if (d.image.isNull()) {
                QVERIFY2(!d.error.isEmpty(), qPrintable(name));
                continue;
            }
            // What libjpeg recovers still comes out at the 1/4 step, 400 x 300, and fits to 300 x
            // 225.
            QCOMPARE(d.image.size(), QSize(400, 300));
            QCOMPARE(fit_decoded(d, {300, 300}).size(), QSize(300, 225));
        }
        // An absent file gives no image and a non-empty error, not an empty result.
        const DecodedPicture missing = decode_for_box(path("missing.jpg"), {10, 10});
        QVERIFY(missing.image.isNull());
        QVERIFY(!missing.error.isEmpty());
    }

    void clear_close_and_external()
    {
        // While this object lives, prompts are recorded instead of shown, so the test can read
        // what the panel would have asked or reported.
        ScopedScriptedPrompts prompts_script;
        UniversalPreviewFrame f;
        // Closing and clearing a panel that never loaded anything, twice each, must be harmless.
        f.close_preview();
        f.clear();
        f.clear();
        f.close_preview();
        QVERIFY(show_settled(f, make("c.txt", "isi")));
        // After a text file, `clear` restores the initial title and status, empties and hides the
        // text box, and drops the path.
        f.clear();
        QCOMPARE(f.title_text(), QString("Preview"));
        QCOMPARE(f.status_text(), QString("Pilih file untuk menampilkan preview."));
        QVERIFY(f.text_content().isEmpty());
        QVERIFY(f.findChild<QPlainTextEdit *>("text_box")->isHidden());
        QVERIFY(!f.current_path().has_value());

        // Nothing shown, or only a message: the button does nothing.
        f.open_external();
        // With only a message shown there is no file, so clicking `button_eksternal` records no
        // prompt.
        f.show_message("pesan");
        button(f, "button_eksternal")->click();
        // A missing file leaves no openable path either, so the next `open_external` also prompts
        // nothing.
        QVERIFY(show_settled(f, path("gone.txt")));
        f.open_external();
        QVERIFY(prompts_script->records().empty());

        // A failing launcher ends in the "Buka File" box.
        QVERIFY(show_settled(f, make("d.txt", "isi")));
        const QByteArray old_path = qgetenv("PATH");
        // With PATH set to the empty temporary folder, no launcher can be found. PATH is restored
        // before the checks so later code sees the real one.
        qputenv("PATH", dir.path().toUtf8());
        f.open_external();
        qputenv("PATH", old_path);
        // Exactly one error prompt records the failed launch, titled "Buka File".
        QCOMPARE(prompts_script->of_kind("error").size(), size_t(1));
        QCOMPARE(prompts_script->of_kind("error")[0].title, QString("Buka File"));
    }
};

QTEST_MAIN(TestPreviewCore)
#include "test_preview_core.moc"
