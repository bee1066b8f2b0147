#pragma once
// The operating system's credential store (Secret Service, Windows Credential Manager,
// macOS Keychain) through QtKeychain, used synchronously (a QCoreApplication must exist).
//
// Each call runs one job on a keyring thread of its own and waits for it without running
// the caller's event loop, so nothing of the window runs in between. It gives up after the
// time limit: a locked store can wait forever behind an unlock prompt. A job that has not
// finished by then counts as a refusal; while it is still pending the store is treated as
// refusing, so later calls do not queue up behind it.
#include <QString>
#include <optional>

namespace kelvarin {

inline constexpr int CREDENTIAL_STORE_TIMEOUT_MS = 10000;

// True when the secret was stored.
bool credential_store_set(const QString &service, const QString &account, const QString &secret);

// The stored secret; nothing when there is no entry or the store fails.
std::optional<QString> credential_store_get(const QString &service, const QString &account);

// True when the entry is gone (deleting a missing entry may count as a failure).
bool credential_store_delete(const QString &service, const QString &account);

// True while a job that ran past the time limit is still pending.
bool credential_store_stuck();

}  // namespace kelvarin
