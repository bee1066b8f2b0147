/*
 * Loads, clamps, saves and converts the remote window's two sash fractions. The reader parses a
 * JSON object leniently, taking numbers or numeric strings through as_number, and keeps the second
 * sash at least 0.23 past the first; the writer stores both values as given, so clamping happens
 * on the next read. sash_positions turns the fractions into pixels for the current width.
 */
#include "remote_ftp/session/column_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>
#include <system_error>

#include "files/atomic_write.h"
#include "files/error.h"

namespace kelvarin {

namespace {

using json = nlohmann::ordered_json;

// A member read as a real number: a JSON number, or a text that reads as one.
std::optional<double> as_number(const json &value)
{
    if (value.is_number())
        return value.get<double>();
    // A string counts only when its trimmed text converts and is finite, so "0.3" is taken and
    // "inf" or "nan" are not.
    if (value.is_string()) {
        bool ok = false;
        const double number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
    }
    return std::nullopt;
}

}  // namespace

ColumnLayout read_column_layout(const QString &path)
{
    ColumnLayout layout;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return layout;
    // A layout file is tiny; anything large is not one of ours.
    const QByteArray bytes = file.read(64 * 1024);
    const json doc = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return layout;
    if (doc.contains("first")) {
        const auto first = as_number(doc["first"]);
        if (!first)
            return layout;
        layout.first = *first;
    }
    // The first fraction is clamped even when the member is absent; the default 0.32 already lies
    // inside.
    layout.first = std::clamp(layout.first, 0.22, 0.42);
    if (doc.contains("second")) {
        const auto second = as_number(doc["second"]);
        if (!second)
            return layout;
        layout.second = *second;
    }
    // second ends in [first + 0.23, 0.8], and that lower bound is at most 0.65. Example: first 0.5
    // clamps to 0.42, so second 0.3 becomes 0.65.
    layout.second = std::max(std::min(layout.second, 0.8), layout.first + 0.23);
    return layout;
}

void write_column_layout(const QString &path, double first, double second)
{
    json doc = json::object();
    doc["first"] = first;
    doc["second"] = second;
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    write_replace(path, QByteArray(text.data(), static_cast<qsizetype>(text.size())), false);
}

// A 1000-pixel width with the defaults gives sashes at 320 and 690.
std::pair<int, int> sash_positions(int width, const ColumnLayout &layout)
{
    return {static_cast<int>(std::trunc(width * layout.first)),
            static_cast<int>(std::trunc(width * layout.second))};
}

}  // namespace kelvarin
