/*
 * Keeps connection bookmarks in a JSON file, and their passwords in the system credential store or
 * an encrypted fallback file. BookmarkManager holds the whole document in memory, reads it once
 * when constructed, and on each change writes it back after making a backup copy, restoring memory
 * if the write throws. PasswordStore keeps one password per bookmark id, and when reading it
 * checks the fallback file before the credential store. PasswordQueue runs PasswordStore calls on
 * one detached worker thread and hands results back through take, dropping reads that a newer read
 * has replaced.
 */
#include "remote_ftp/access/bookmarks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <filesystem>
#include <system_error>

#include "files/file_helpers.h"
#include "remote_ftp/access/credential_store.h"
#include "remote_ftp/access/fernet.h"
#include "remote_ftp/access/remote_paths.h"
#include "files/atomic_write.h"
#include "files/file_system.h"

namespace kelvarin {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// All three files sit side by side in the folder given to BookmarkManager; only PasswordStore uses
// the credential and key files.
const QString BOOKMARKS_FILE = QStringLiteral("wendrel_bookmarks.json");
const QString CREDENTIALS_FILE = QStringLiteral("wendrel_credentials.enc.json");
const QString KEY_FILE = QStringLiteral("wendrel_credentials.key");

const QFile::Permissions OWNER_ONLY = QFile::ReadOwner | QFile::WriteOwner;

// The name with its last extension replaced by the suffix.
QString shown(const QString &path)
{
    // Only converts separators for messages, so "C:/data/x.json" is shown as "C:\data\x.json" on
    // Windows.
    return QDir::toNativeSeparators(path);
}

// Best effort: a copy with the source's permission bits and times.
void copy_with_times(const QString &from, const QString &to, bool owner_only = false) noexcept
try {
    // With an error code, copy_file reports failure through ec instead of throwing, and any
    // failure returns before the target's permissions or times are touched.
    std::error_code ec;
    if (!fs::copy_file(to_fs_path(from), to_fs_path(to), fs::copy_options::overwrite_existing, ec) || ec)
        return;
    if (owner_only)
        QFile::setPermissions(to, OWNER_ONLY);
    const QFileInfo info(from);
    QFile copy(to);
    // Setting the access time needs an open handle; a copy that cannot be opened keeps whatever
    // access time the copy gave it.
    if (copy.open(QIODevice::ReadWrite)) {
        copy.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
        copy.close();
    }
    // If the source's modification time cannot be read, the copy keeps its own.
    const auto modified = fs::last_write_time(to_fs_path(from), ec);
    if (!ec)
        fs::last_write_time(to_fs_path(to), modified, ec);
} catch (const std::exception &) {
    // A path the file system layer cannot convert: no copy, as with any other failure.
}

// Gives an empty optional both when the file cannot be opened and when reading fails, so callers
// that care check existence first, as load does.
std::optional<QByteArray> read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Nesting depth of a JSON text, strings skipped. Writing a value back recurses once per
// level, so absurdly deep documents are treated as unreadable.
int nesting_depth(const QByteArray &bytes)
{
    // Example: {"a":[1,{"b":"]["}]} gives 3; the brackets inside the string are skipped, and the
    // escape flag keeps \" from ending a string early.
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : bytes) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

constexpr int MAX_JSON_DEPTH = 512;

std::optional<json> parse_json(const QByteArray &bytes)
{
    // This check runs before parsing, so the parser never sees such a document.
    if (nesting_depth(bytes) > MAX_JSON_DEPTH)
        return std::nullopt;
    try {
        // Any syntax error becomes an empty optional instead of an exception.
        return json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const json::exception &) {
        return std::nullopt;
    }
}

QString to_qstring(const json &value)
{
    // The value must be a string, because get_ref throws for any other type; every caller checks
    // is_string first.
    return QString::fromStdString(value.get_ref<const std::string &>());
}

std::string to_std(const QString &text)
{
    return text.toStdString();
}

std::optional<QString> strict_utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Any invalid sequence discards the whole text, so a token that decrypts to bad UTF-8 reads as
    // no password.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool is_ascii(const std::string &text)
{
    // Fernet tokens are URL-safe base64 text, so a byte of 0x80 or above means the stored value
    // cannot be one.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// These six must be present as strings; together with "port" and the two flags they are the nine
// keys an item may have.
const char *const TEXT_KEYS[] = {"id", "name", "protocol", "host", "username", "start_path"};
const char *const FLAG_KEYS[] = {"passive", "trust_host"};

bool is_field(const std::string &key)
{
    return key == "port" || std::find(std::begin(TEXT_KEYS), std::end(TEXT_KEYS), key) != std::end(TEXT_KEYS)
           || std::find(std::begin(FLAG_KEYS), std::end(FLAG_KEYS), key) != std::end(FLAG_KEYS);
}

// A bookmark from one stored item, or nothing for anything that is not a complete item
// of the nine fields with values of the right types.
std::optional<Bookmark> bookmark_from_item(const json &item)
{
    if (!item.is_object())
        return std::nullopt;
    // One key outside the nine rejects the whole item, so a stored item with an extra key is left
    // out of all().
    for (const auto &entry : item.items()) {
        if (!is_field(entry.key()))
            return std::nullopt;
    }
    for (const char *key : TEXT_KEYS) {
        const auto it = item.find(key);
        if (it == item.end() || !it->is_string())
            return std::nullopt;
    }
    const auto port = item.find("port");
    if (port == item.end() || !port->is_number_integer())
        return std::nullopt;
    // Any whole number that fits the field; a wrong port fails when connecting.
    if (port->is_number_unsigned() ? port->get<unsigned long long>() > INT_MAX
                                   : (port->get<long long>() < INT_MIN || port->get<long long>() > INT_MAX))
        return std::nullopt;
    // Example: 70000 passes and is kept, while 3000000000 was rejected above. Unsigned values that
    // passed fit long long, so reading them as signed is exact.
    const auto port_value = port->get<long long>();
    // The flags may be missing, and then the Bookmark keeps its own defaults; a flag that is
    // present but not a boolean rejects the item.
    for (const char *key : FLAG_KEYS) {
        const auto it = item.find(key);
        if (it != item.end() && !it->is_boolean())
            return std::nullopt;
    }
    Bookmark bookmark;
    bookmark.id = to_qstring(item.at("id"));
    bookmark.name = to_qstring(item.at("name"));
    bookmark.protocol = to_qstring(item.at("protocol"));
    bookmark.host = to_qstring(item.at("host"));
    bookmark.port = static_cast<int>(port_value);
    bookmark.username = to_qstring(item.at("username"));
    bookmark.start_path = to_qstring(item.at("start_path"));
    if (item.contains("passive"))
        bookmark.passive = item.at("passive").get<bool>();
    if (item.contains("trust_host"))
        bookmark.trust_host = item.at("trust_host").get<bool>();
    return bookmark;
}

// The "name" of any stored item as text, for matching on save: missing counts as empty.
QString item_name_text(const json &item)
{
    const auto it = item.find("name");
    if (it == item.end() || it->is_null())
        return QString();
    if (it->is_string())
        return to_qstring(*it);
    // Any other type is compared by its JSON text: a name stored as the number 5 reads as "5" and
    // matches a bookmark named "5".
    return QString::fromStdString(it->dump());
}

bool item_has_id(const json &item, const QString &id)
{
    if (!item.is_object())
        return false;
    const auto it = item.find("id");
    // Items whose id is missing or not a string never match any id.
    return it != item.end() && it->is_string() && to_qstring(*it) == id;
}

json item_from_bookmark(const Bookmark &bookmark)
{
    // All nine keys are written, with both flags always present, so an item made here passes
    // bookmark_from_item.
    json item = json::object();
    item["id"] = to_std(bookmark.id);
    item["name"] = to_std(bookmark.name);
    item["protocol"] = to_std(bookmark.protocol);
    item["host"] = to_std(bookmark.host);
    item["port"] = bookmark.port;
    item["username"] = to_std(bookmark.username);
    // The start path is stored after remote_norm, so a bookmark read back can differ from the
    // saved one in this field.
    item["start_path"] = to_std(remote_norm(bookmark.start_path));
    item["passive"] = bookmark.passive;
    item["trust_host"] = bookmark.trust_host;
    return item;
}

// Top-level key of the key login settings, an object from bookmark id to its settings.
constexpr const char *LOGIN_KEY = "sftp_login";

// Lays the stored key login settings of the bookmark's id over it.
void read_login(const json &doc, Bookmark &bookmark)
{
    // Settings that are missing or of the wrong type leave the bookmark's fields as they were;
    // each of the two fields is checked on its own.
    const auto map = doc.find(LOGIN_KEY);
    if (map == doc.end() || !map->is_object())
        return;
    const auto entry = map->find(to_std(bookmark.id));
    if (entry == map->end() || !entry->is_object())
        return;
    const auto file = entry->find("key_file");
    if (file != entry->end() && file->is_string())
        bookmark.key_file = to_qstring(*file);
    const auto agent = entry->find("use_agent");
    if (agent != entry->end() && agent->is_boolean())
        bookmark.use_agent = agent->get<bool>();
}

// The ids of every stored item that is an object with a text id.
std::vector<std::string> stored_ids(const json &doc)
{
    std::vector<std::string> found;
    const auto items = doc.find("items");
    if (items == doc.end() || !items->is_array())
        return found;
    for (const auto &item : *items) {
        if (!item.is_object())
            continue;
        const auto id = item.find("id");
        if (id != item.end() && id->is_string())
            found.push_back(id->get<std::string>());
    }
    return found;
}

// Makes the key login settings match the items: the bookmark's own entry as given, entries of
// ids no item has any more dropped, and no top-level key at all while nothing is set.
void write_login(json &doc, const Bookmark *bookmark)
{
    // Example: with items a and b, and stored settings for a and c, saving b with use_agent set
    // leaves settings for a and b; c is dropped because no item has that id.
    json map = json::object();
    const auto old = doc.find(LOGIN_KEY);
    const bool was_object = old != doc.end() && old->is_object();
    if (was_object)
        map = *old;
    else if (old != doc.end() && bookmark == nullptr)
        return;  // something else under our key, and nothing to store: leave it alone
    if (bookmark != nullptr) {
        // A bookmark with neither a key file nor the agent gets no entry, so any old entry for it
        // is removed.
        if (!bookmark->key_file.isEmpty() || bookmark->use_agent) {
            json entry = json::object();
            entry["key_file"] = to_std(bookmark->key_file);
            entry["use_agent"] = bookmark->use_agent;
            map[to_std(bookmark->id)] = std::move(entry);
        } else {
            map.erase(to_std(bookmark->id));
        }
    }
    // The ids are read after the caller has changed "items", so the entry of a bookmark just
    // removed drops out here.
    const std::vector<std::string> ids = stored_ids(doc);
    for (auto it = map.begin(); it != map.end();) {
        if (std::find(ids.begin(), ids.end(), it.key()) == ids.end())
            it = map.erase(it);
        else
            ++it;
    }
    if (map.empty())
        doc.erase(LOGIN_KEY);
    else
        doc[LOGIN_KEY] = std::move(map);
}

// Used when no file exists or the file could not be parsed; load lays the file's keys over this
// document.
json default_document()
{
    json doc = json::object();
    doc["version"] = 1;
    doc["last_id"] = "";
    doc["auto_connect"] = true;
    doc["items"] = json::array();
    return doc;
}

// Reads a hand-edited value leniently: 0, "", [] and null count as false, and a nonzero number or
// non-empty string counts as true.
bool truth_value(const json &value)
{
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::null:
        return false;
    case json::value_t::number_integer:
        return value.get<long long>() != 0;
    case json::value_t::number_unsigned:
        return value.get<unsigned long long>() != 0;
    case json::value_t::number_float:
        return value.get<double>() != 0.0;
    case json::value_t::string:
        return !value.get_ref<const std::string &>().empty();
    case json::value_t::array:
    case json::value_t::object:
        return !value.empty();
    default:
        return true;
    }
}

// Case-folded names compared by code point; QString's own order is by UTF-16 unit.
bool code_point_less(const QString &a, const QString &b)
{
    // Example: U+FF01 sorts before U+1F600 here, while by UTF-16 unit the surrogate 0xD83D of the
    // second would sort first.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

}  // namespace

QString key_passphrase_account(const QString &id)
{
    // The account name under which a bookmark's key passphrase is kept; remove forgets it together
    // with the password.
    return id + QStringLiteral(".key");
}

QByteArray bookmark_json_text(const nlohmann::ordered_json &value)
{
    // Two-space indent with non-ASCII text kept as is; invalid UTF-8 inside a string is replaced
    // instead of making dump throw.
    return QByteArray::fromStdString(value.dump(2, ' ', false, json::error_handler_t::replace));
}

BookmarkManager::BookmarkManager() : BookmarkManager(app_data_dir()) {}

// Every path is derived from the folder, and data starts as the default document, so a missing
// file still leaves a working manager.
BookmarkManager::BookmarkManager(const QString &folder)
    : path(QDir(folder).filePath(BOOKMARKS_FILE)),
      fallback_credentials_path(QDir(folder).filePath(CREDENTIALS_FILE)),
      fallback_key_path(QDir(folder).filePath(KEY_FILE)),
      data(default_document()),
      warn([](const QString &text) { qWarning("%s", qUtf8Printable(text)); })
{
    load();
}

QString BookmarkManager::backup_path() const
{
    return companion_path(path, QStringLiteral(".backup.json"));
}

QString BookmarkManager::broken_path() const
{
    return companion_path(path, QStringLiteral(".broken.json"));
}

void BookmarkManager::load()
{
    // With no file, the defaults stay and the first flush creates the file.
    if (!QFileInfo::exists(path))
        return;
    const auto bytes = read_file(path);
    if (!bytes) {
        // Remembered so that every later flush refuses to write, instead of replacing a file whose
        // content was never seen.
        unreadable_ = true;
        return;
    }
    const auto doc = parse_json(*bytes);
    if (!doc) {
        // Kept aside; the file itself is replaced (after a backup copy) at the next write.
        copy_with_times(path, broken_path());
        return;
    }
    // Valid JSON that is not an object, such as an array, is ignored and the defaults stay; the
    // next flush replaces it after a backup.
    if (!doc->is_object())
        return;
    // Top-level keys are merged over the defaults, so unknown keys survive a save and missing ones
    // keep their default values.
    for (const auto &entry : doc->items())
        data[entry.key()] = entry.value();
    if (!data.contains("items"))
        data["items"] = json::array();
}

void BookmarkManager::flush()
{
    if (unreadable_) {
        throw Error(QStringLiteral("File bookmark tidak dapat dibaca dan tidak akan ditimpa: ") + shown(path)
                    + QStringLiteral(". Perbaiki atau pindahkan file itu, lalu buka jendela ini lagi."));
    }
    // The backup holds only the previous content, because each flush overwrites it.
    if (QFileInfo::exists(path))
        copy_with_times(path, backup_path());
    write_replace(path, bookmark_json_text(data), false);
}

QList<Bookmark> BookmarkManager::all() const
{
    struct Keyed {
        QString key;
        Bookmark bookmark;
    };
    std::vector<Keyed> keyed;
    const auto items = data.find("items");
    if (items != data.end() && items->is_array()) {
        for (const auto &item : *items) {
            if (auto bookmark = bookmark_from_item(item)) {
                read_login(data, *bookmark);
                // Items that bookmark_from_item rejects are skipped here but stay in data, so the
                // next write keeps them.
                keyed.push_back({case_fold(bookmark->name), std::move(*bookmark)});
            }
        }
    }
    // The stable sort keeps file order among names that fold to the same key, such as "Work" and
    // "work".
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        return code_point_less(a.key, b.key);
    });
    QList<Bookmark> result;
    result.reserve(static_cast<qsizetype>(keyed.size()));
    for (auto &entry : keyed)
        result.append(std::move(entry.bookmark));
    return result;
}

std::optional<Bookmark> BookmarkManager::get(const QString &id) const
{
    // Each call rebuilds and sorts the whole list; if two items share an id, the first in sorted
    // order wins.
    for (const Bookmark &bookmark : all()) {
        if (bookmark.id == id)
            return bookmark;
    }
    return std::nullopt;
}

std::optional<Bookmark> BookmarkManager::get_by_name(const QString &name) const
{
    // A blank or whitespace-only name never matches, even a stored bookmark whose name is blank
    // too.
    const QString key = case_fold(name.trimmed());
    if (key.isEmpty())
        return std::nullopt;
    for (const Bookmark &bookmark : all()) {
        if (case_fold(bookmark.name.trimmed()) == key)
            return bookmark;
    }
    return std::nullopt;
}

void BookmarkManager::save(const Bookmark &bookmark, const QString &password, bool remember_password)
{
    // The record is written first, so if that throws the password is left as it was.
    save_record(bookmark);
    passwords().store(bookmark.id, password, remember_password);
}

void BookmarkManager::save_record(const Bookmark &bookmark)
{
    const QString key = case_fold(bookmark.name.trimmed());
    // Every object with the same id or the same trimmed, case-folded name is dropped, so saving
    // under another bookmark's name replaces that bookmark; the new item always goes last.
    json kept = json::array();
    const auto items = data.find("items");
    if (items != data.end() && items->is_array()) {
        for (const auto &item : *items) {
            // Entries that are not objects are no bookmark of any name; they stay.
            const bool same = item.is_object()
                              && (item_has_id(item, bookmark.id)
                                  || case_fold(item_name_text(item).trimmed()) == key);
            if (!same)
                kept.push_back(item);
        }
    }
    kept.push_back(item_from_bookmark(bookmark));

    // A snapshot for rollback: if flush throws, the items, last_id and login settings all go back
    // to it.
    const json before = data;
    data["items"] = std::move(kept);
    data["last_id"] = to_std(bookmark.id);
    write_login(data, &bookmark);
    try {
        flush();
    } catch (...) {
        // Memory keeps what the file holds.
        data = before;
        throw;
    }
}

PasswordStore BookmarkManager::passwords() const
{
    // Builds a new PasswordStore on each call; constructing it only keeps the two paths and the
    // warning sink.
    return PasswordStore(fallback_credentials_path, fallback_key_path, warn);
}

QString BookmarkManager::password(const QString &id) const
{
    return passwords().password(id);
}

void BookmarkManager::remove(const QString &id)
{
    // If removing the record throws, no password is forgotten.
    remove_record(id);
    passwords().forget(id);
    passwords().forget(key_passphrase_account(id));
}

void BookmarkManager::remove_record(const QString &id)
{
    const json before = data;
    auto items = data.find("items");
    if (items != data.end() && items->is_array()) {
        json kept = json::array();
        for (const auto &item : *items) {
            // Non-object items and items without a matching text id stay.
            if (!item_has_id(item, id))
                kept.push_back(item);
        }
        *items = std::move(kept);
    }
    if (last_id() == id)
        data["last_id"] = "";
    // With no bookmark given, write_login only drops the settings of ids that no item has any
    // more.
    write_login(data, nullptr);
    try {
        flush();
    } catch (...) {
        // Memory keeps what the file holds; the error goes on unchanged.
        data = before;
        throw;
    }
}

QString BookmarkManager::last_id() const
{
    const auto it = data.find("last_id");
    if (it == data.end() || !it->is_string())
        return QString();
    return to_qstring(*it);
}

bool BookmarkManager::auto_connect() const
{
    const auto it = data.find("auto_connect");
    // A document without the key counts as on, matching default_document.
    return it == data.end() ? true : truth_value(*it);
}

void BookmarkManager::set_auto_connect(bool value)
{
    const json before = data;
    data["auto_connect"] = value;
    try {
        flush();
    } catch (...) {
        // Memory keeps what the file holds; the error goes on unchanged.
        data = before;
        throw;
    }
}

int BookmarkManager::transfer_streams() const
{
    const auto it = data.find("transfer_streams");
    if (it == data.end() || !it->is_number_integer())
        return DEFAULT_TRANSFER_STREAMS;
    // A stored value outside 1..MAX_TRANSFER_STREAMS is clamped when read, so 0 reads as 1; a
    // value that is not an integer gives the default.
    return int(std::clamp<std::int64_t>(it->get<std::int64_t>(), 1, MAX_TRANSFER_STREAMS));
}

void BookmarkManager::set_transfer_streams(int value)
{
    const json before = data;
    data["transfer_streams"] = std::clamp(value, 1, MAX_TRANSFER_STREAMS);
    try {
        flush();
    } catch (...) {
        data = before;
        throw;
    }
}

// ---------------------------------------------------------------- passwords

PasswordStore::PasswordStore(QString credentials, QString key, std::function<void(const QString &)> warn_sink)
    : credentials_path(std::move(credentials)), key_path(std::move(key)), warn(std::move(warn_sink))
{
}

void PasswordStore::store(const QString &id, const QString &password, bool remember) const
{
    // Not remembering clears the password from both places.
    if (!remember) {
        forget(id);
        return;
    }
    bool stored = credential_store_set(CREDENTIAL_SERVICE, id, password);
    if (stored) {
        try {
            // Once the credential store has the password, the fallback copy is removed, because
            // password() reads the fallback first and would return the old one.
            _fallback_delete(id);
        } catch (const Error &) {
            // If the fallback file cannot be cleaned, the fallback becomes the place where the new
            // password is kept.
            stored = false;
        }
    }
    if (!stored) {
        // An older entry the store still holds would shadow the fallback one.
        credential_store_delete(CREDENTIAL_SERVICE, id);
        _fallback_set(id, password);
    }
}

QString PasswordStore::password(const QString &id) const
{
    // A save that found the store refusing (or stuck) may have left an older entry there.
    const QString fallback = _fallback_get(id);
    if (!fallback.isEmpty())
        return fallback;
    // An empty fallback result, whether missing, undecryptable or empty, falls through to the
    // credential store.
    const auto stored = credential_store_get(CREDENTIAL_SERVICE, id);
    return stored ? *stored : QString();
}

void PasswordStore::forget(const QString &id) const
{
    // The credential store is cleared first; _fallback_delete can still throw after that.
    credential_store_delete(CREDENTIAL_SERVICE, id);
    _fallback_delete(id);
}

QByteArray PasswordStore::_fernet_key() const
{
    const QFileInfo key_info(key_path);
    // An empty key file is what a crash while writing it leaves: nothing can be read with
    // it, and keeping it would refuse every later password.
    const bool empty_file = key_info.exists() && key_info.isFile() && key_info.size() == 0;
    if (!key_info.exists() || empty_file) {
        // A new key leaves every existing token in the credentials file undecryptable, so
        // _fallback_get returns empty for each of them.
        write_replace(key_path, Fernet::generate_key(), true);
        if (empty_file && warn) {
            warn(QStringLiteral("File kunci kredensial kosong dan telah dibuat baru: ") + shown(key_path)
                 + QStringLiteral(". Kata sandi yang tersimpan di ") + shown(credentials_path)
                 + QStringLiteral(" tidak dapat dibaca lagi; masukkan kembali kata sandi bookmark itu."));
        }
    }
    const auto key = read_file(key_path);
    if (!key)
        throw Error(QStringLiteral("Kunci kredensial tidak dapat dibaca: %1").arg(shown(key_path)));
    return *key;
}

PasswordStore::FallbackMapping PasswordStore::_fallback_load() const
{
    FallbackMapping result;
    // A missing file counts as an empty mapping that is not damaged.
    if (!QFileInfo::exists(credentials_path))
        return result;
    const auto bytes = read_file(credentials_path);
    const auto doc = bytes ? parse_json(*bytes) : std::nullopt;
    // Unreadable bytes, invalid JSON or a non-object all mark the mapping as damaged; readers then
    // find no password, and _fallback_set copies the file aside before replacing it.
    if (doc && doc->is_object())
        result.map = *doc;
    else
        result.damaged = true;
    return result;
}

void PasswordStore::_fallback_flush(const nlohmann::ordered_json &map) const
{
    write_replace(credentials_path, bookmark_json_text(map), true);
}

namespace {

// Every read-change-write of the fallback file and its key, whichever thread does it: a
// closed window's password queue may still be writing when a new window's starts, and two
// writers of one file through one temporary name lose each other's rename.
std::mutex &fallback_file_lock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

void PasswordStore::_fallback_set(const QString &id, const QString &password) const
{
    // The lock covers loading, creating the key and writing, so two threads cannot both read the
    // old file and each write back a version that lacks the other's entry.
    const std::lock_guard guard(fallback_file_lock());
    FallbackMapping mapping = _fallback_load();
    QByteArray token;
    try {
        // A key failure is rethrown with the key path, so the message names the file to check.
        const Fernet fernet(_fernet_key());
        token = fernet.encrypt(password.toUtf8());
    } catch (const Error &) {
        throw Error(QStringLiteral("Kunci kredensial tidak dapat dipakai: %1").arg(shown(key_path)));
    }
    if (mapping.damaged) {
        // The file about to be replaced cannot be read here; keep its bytes for the user.
        copy_with_times(credentials_path,
                        companion_path(credentials_path, QStringLiteral(".broken.json")), true);
    }
    // Other ids' tokens are kept, but the content of a damaged file is not carried over.
    mapping.map[to_std(id)] = token.toStdString();
    _fallback_flush(mapping.map);
}

QString PasswordStore::_fallback_get(const QString &id) const
{
    const std::lock_guard guard(fallback_file_lock());
    const FallbackMapping mapping = _fallback_load();
    const auto it = mapping.map.find(to_std(id));
    if (it == mapping.map.end() || !it->is_string())
        return QString();
    const std::string &token = it->get_ref<const std::string &>();
    // Empty or non-ASCII values cannot be tokens and are treated as no password without trying the
    // key.
    if (token.empty() || !is_ascii(token))
        return QString();
    try {
        const Fernet fernet(_fernet_key());
        const auto plain = fernet.decrypt(QByteArray::fromStdString(token));
        // A failed decryption and text that is not valid UTF-8 both read as no password.
        if (!plain)
            return QString();
        return strict_utf8(*plain).value_or(QString());
    } catch (const Error &) {
        return QString();
    }
}

void PasswordStore::_fallback_delete(const QString &id) const
{
    const std::lock_guard guard(fallback_file_lock());
    FallbackMapping mapping = _fallback_load();
    const auto it = mapping.map.find(to_std(id));
    // A missing id writes nothing, so forgetting an unknown bookmark leaves the file untouched.
    if (it == mapping.map.end())
        return;
    mapping.map.erase(it);
    _fallback_flush(mapping.map);
}

// ---------------------------------------------------------------- password queue

struct PasswordQueue::Shared {
    struct Job {
        Result::Kind kind = Result::Read;
        quint64 request = 0;
        QString id;
        QString password;
        QString source;  // store_copy: the bookmark whose password is stored
        bool remember = true;
    };

    explicit Shared(PasswordStore s) : store(std::move(s)) {}

    const PasswordStore store;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;            // under mutex
    std::deque<Result> results;      // under mutex
    quint64 serial = 0;              // under mutex
    quint64 latest_read = 0;         // under mutex
    bool running = false;            // a job is being run; under mutex
    bool thread_started = false;     // under mutex
    bool closed = false;             // the owner is gone; under mutex

    // work calls this with the mutex released; it only touches the const store and the job copy.
    Result run(const Job &job) const
    {
        Result result;
        result.request = job.request;
        result.kind = job.kind;
        result.id = job.id;
        try {
            switch (job.kind) {
            case Result::Read:
                result.password = store.password(job.id);
                break;
            case Result::Store:
                // A copy reads the source's password when the job runs, so an earlier queued store
                // for the source is already in place, because jobs run in push order.
                store.store(job.id, job.source.isEmpty() ? job.password : store.password(job.source),
                            job.remember);
                break;
            case Result::Forget:
                store.forget(job.id);
                break;
            }
        } catch (const Error &e) {
            result.error = e.message();
        } catch (const std::exception &e) {
            result.error = QString::fromLocal8Bit(e.what());
        }
        return result;
    }

    // The worker's loop; it ends when the owner is gone and nothing is left to do.
    static void work(const std::shared_ptr<Shared> &self)
    {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->wake.wait(lock, [&] { return !self->jobs.empty() || self->closed; });
            // Reached only when the owner is gone and the queue is empty; stores and forgets still
            // queued at closing are run first.
            if (self->jobs.empty())
                return;
            Job job = std::move(self->jobs.front());
            self->jobs.pop_front();
            // Nobody waits for a read that a newer one replaced, or for any read once the
            // owner is gone.
            if (job.kind == Result::Read && (job.request != self->latest_read || self->closed))
                continue;
            self->running = true;
            // The mutex is released while the store works, so push, pending and take never wait
            // for the disk or the credential store.
            lock.unlock();
            Result result = self->run(job);
            lock.lock();
            self->running = false;
            // Results finished after closing are dropped, since nobody calls take any more.
            if (!self->closed)
                self->results.push_back(std::move(result));
        }
    }
};

PasswordQueue::PasswordQueue(PasswordStore store) : shared_(std::make_shared<Shared>(std::move(store))) {}

// There is no join: the detached worker holds its own shared_ptr to Shared, so queued writes
// finish after the queue is destroyed.
PasswordQueue::~PasswordQueue()
{
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->results.clear();
    shared_->wake.notify_all();
}

quint64 PasswordQueue::push(Result::Kind kind, const QString &id, const QString &password, const QString &source,
                            bool remember)
{
    std::unique_lock lock(shared_->mutex);
    Shared::Job job;
    job.kind = kind;
    // Request numbers start at 1 and rise with each push; callers match results to requests by
    // them.
    job.request = ++shared_->serial;
    job.id = id;
    job.password = password;
    job.source = source;
    job.remember = remember;
    // Only the newest read produces a result; the worker skips any older read still queued.
    if (kind == Result::Read)
        shared_->latest_read = job.request;
    shared_->jobs.push_back(job);
    // The worker is started on the first push and reused for every later job.
    if (!shared_->thread_started) {
        try {
            std::thread(&Shared::work, shared_).detach();
            shared_->thread_started = true;
        } catch (const std::system_error &) {
            // No thread to be had: this job runs here, as the store always did.
            shared_->jobs.pop_back();
            lock.unlock();
            // Running inline leaves the caller blocked for the store's work, but the result still
            // arrives through take like any other.
            Result result = shared_->run(job);
            lock.lock();
            shared_->results.push_back(std::move(result));
            return job.request;
        }
    }
    shared_->wake.notify_all();
    return job.request;
}

quint64 PasswordQueue::read(const QString &id)
{
    return push(Result::Read, id, QString(), QString(), true);
}

quint64 PasswordQueue::store(const QString &id, const QString &password, bool remember)
{
    return push(Result::Store, id, password, QString(), remember);
}

quint64 PasswordQueue::store_copy(const QString &id, const QString &source, bool remember)
{
    // An empty source would read as "store the given password": there is no such bookmark.
    return push(Result::Store, id, QString(), source.isEmpty() ? id : source, remember);
}

quint64 PasswordQueue::forget(const QString &id)
{
    return push(Result::Forget, id, QString(), QString(), true);
}

bool PasswordQueue::pending() const
{
    std::lock_guard lock(shared_->mutex);
    // Results waiting for take do not count; only queued or running jobs do.
    return shared_->running || !shared_->jobs.empty();
}

std::optional<PasswordQueue::Result> PasswordQueue::take()
{
    std::lock_guard lock(shared_->mutex);
    if (shared_->results.empty())
        return std::nullopt;
    Result result = std::move(shared_->results.front());
    shared_->results.pop_front();
    return result;
}

}  // namespace kelvarin
