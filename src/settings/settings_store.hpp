#pragma once
// The settings file: where it is, how it is loaded (with its one-time
// migrations and the unsealing of API keys) and how it is stored.
//
// Every load takes both settings locks, as every read-modify-write does. A
// load keeps what it read with the file's version (settings_cache.hpp): the
// next load that finds the file unchanged answers the kept document without
// opening or parsing the file again, while a change written by any path, or
// by another process, is seen by the next load. A read that logged a warning
// (a sealed key that did not open, a migration that could not be written) is
// not kept, so every load reads, and warns, again. All functions block (file
// I/O, the settings locks); call them off the async runtime's threads where
// that matters.
//
// API keys are plain in memory (`apiKeys`) and only sealed in the file
// (`apiKeysEncrypted`). A sealed key that cannot be opened (the key file was
// replaced, the value damaged) is not dropped: it stays in the loaded
// record's `apiKeysEncrypted` and is written back sealed until the user sets
// that provider's key again. The interface is shown none of it: to it such
// a key is not set, and what it sends as `apiKeysEncrypted` is not kept.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_lock.hpp"

namespace qz::storage {
class SecretBox;
}

namespace qz::settings {

// `<data directory>/settings.json`; `./settings.json` when there is no data
// directory. The environment is read again on every call (the path is
// resolved again only when a variable it depends on changed).
[[nodiscard]] std::filesystem::path settings_file_path();

// Writes the document as it is (API keys must already be sealed): folders
// created, a temporary beside the file (0600), named "." + the file's name +
// "." + six letters and digits, flushed and renamed over it, the folder
// flushed. Resets the supervised-git switch cache on success. The error text
// is the system's: a folder that cannot be made, a temporary that cannot be
// written or renamed give its bare text; a temporary that cannot be made is
// named ("cannot create <temporary>: <text>").
Result<void, std::string> write_settings_file(const std::filesystem::path& path, const AppSettings& settings);

// Removes what writes of `settings_path` cut off by a kill left beside it
// (abandoned temporaries of the writer's form, regular files only); answers
// their paths. For the start, before any settings write.
std::vector<std::filesystem::path> remove_interrupted_settings_writes(const std::filesystem::path& settings_path);

// Moves every non-empty `apiKeys` entry, sealed, into `apiKeysEncrypted`
// and empties `apiKeys`. Sealed entries that could not be opened when the
// record was loaded stay, unless `apiKeys` names that provider. Fails with
// the secret box's text; the record then keeps its old sealed map.
Result<void, std::string> seal_api_keys(AppSettings& settings, storage::SecretBox& box);

// Loads the file (the caller holds both settings locks): defaults when it
// does not exist; otherwise the read, normalised, with plain API keys and
// the one-time migrations applied, rewriting the file when one applied. The
// error is the read's own text.
Result<AppSettings, std::string> read_and_migrate_settings(const std::filesystem::path& path);

// Normalises the language, seals the API keys and writes the document (the
// caller holds both settings locks).
Result<void, std::string> store_app_settings(const std::filesystem::path& path, AppSettings settings);

// Runs `body` while holding the in-process settings lock and `settings.lock`
// beside `path`. Fails with "Settings file lock is poisoned" or "Could not
// lock settings: <reason>" without running it.
Result<void, std::string> with_settings_locks(const std::filesystem::path& path,
                                              const std::function<Result<void, std::string>()>& body,
                                              SettingsLockWait wait = {});

// The settings as every subsystem sees them, under both locks: the kept
// document while the file is as it was read, else a read of the file.
Result<AppSettings, std::string> load_app_settings();
// The same for the settings file at `settings_path`.
Result<AppSettings, std::string> load_app_settings(const std::filesystem::path& settings_path);
// The settings as get_settings shows them: plain keys only, an empty
// `apiKeysEncrypted` (sealed keys that could not be opened stay in the file).
Result<AppSettings, std::string> load_app_settings_for_interface();

// The same document shared with the cache instead of copied, for readers on
// hot paths that only read it.
Result<std::shared_ptr<const AppSettings>, std::string> load_shared_app_settings();
Result<std::shared_ptr<const AppSettings>, std::string> load_shared_app_settings(
    const std::filesystem::path& settings_path);

}  // namespace qz::settings
