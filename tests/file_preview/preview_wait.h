#pragma once
// Documents are read on a worker and large texts land in slices: a test that looks at
// what the panel shows waits (bounded) until that is done.
#include <QTest>

#include "file_preview/preview_frame.h"

inline bool settled(const kelvarin::UniversalPreviewFrame &f, int timeout_ms = 20000)
{
    return QTest::qWaitFor([&] { return !f.loading(); }, timeout_ms);
}

// show_path, then the wait.
inline bool show_settled(kelvarin::UniversalPreviewFrame &f, const QString &path, const QString &title = {})
{
    f.show_path(path, title);
    return settled(f);
}
