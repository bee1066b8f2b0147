// What the remote window's editor takes as text, without a window.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "files/error.h"
#include "remote_ftp/session/editor_rules.h"

using namespace kelvarin;

namespace {

// Builds size bytes of 'a' with one NUL at index zero, which must be below size.
QByteArray with_zero_at(qsizetype size, qsizetype zero)
{
    QByteArray bytes(size, 'a');
    bytes[zero] = '\0';
    return bytes;
}

}  // namespace

TEST(EditorRules, TextExtensionsOfThePreviewSet)
{
    const struct {
        const char *name;
        bool text;
    } cases[] = {
        {"notes.txt", true}, {"README.MD", true}, {"app.toml", true}, {"run.sh", true},
        {"data.bin", false}, {"txt", false},      {".txt", false},    {"name.", false},
        {"a.txt.gz", false},
    };
    // Only the part after the last dot counts, case ignored: a bare "txt", a leading-dot ".txt",
    // an empty "name." and "a.txt.gz" are refused.
    for (const auto &c : cases)
        EXPECT_EQ(has_editor_text_extension(QString::fromUtf8(c.name)), c.text) << c.name;
}


TEST(EditorRules, ServerBytesDecodedOrRefused)
{
    // Bytes that are not valid UTF-8 fall back to a single-byte decoding where 0xE9 is é, with
    // CRLF kept; a UTF-8 BOM is dropped before decoding.
    EXPECT_EQ(editor_text_of_server_bytes("caf\xe9\r\n"), QStringLiteral("café\r\n"));
    EXPECT_EQ(editor_text_of_server_bytes("\xef\xbb\xbf" "caf\xc3\xa9"), QStringLiteral("café"));
    try {
        // One NUL byte inside the data is enough to refuse it as binary.
        editor_text_of_server_bytes(with_zero_at(200, 100));
        ADD_FAILURE() << "binary file taken";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("File terdeteksi sebagai biner dan tidak dapat diedit sebagai teks."));
    }
    EXPECT_EQ(editor_limit_message(), QStringLiteral("File melebihi batas editor 8.0 MB."));
}
