#pragma once
// The sealed source secrets of the monitors: `monitor-secrets.json` in the
// data folder, one JSON object from entry key ("monitor-source-" + source id)
// to the Base64 of the value sealed with the local secret box. Saves and
// deletes of monitor configurations change it under one process-wide lock;
// the file is always replaced whole (temporary, fsync, rename, mode 0600), so
// a crash leaves the old or the new store, never a torn one.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::monitor {

using MonitorSecrets = std::map<std::string, std::string>;

inline constexpr const char* kMonitorSecretsFileName = "monitor-secrets.json";

// "monitor-source-" + id, the id as sent.
[[nodiscard]] std::string monitor_secret_key(std::string_view source_id);

// The lock every read-modify-write of the store holds. Lock order: a leaf,
// with only the main database taken inside it.
std::mutex& monitor_secrets_lock();

// For the save and the delete: a missing file is an empty store; any other
// read failure or content that is not an object of strings is
// "read secret store: …", so a damaged file is never overwritten with less.
Result<MonitorSecrets, std::string> read_monitor_secrets(const std::filesystem::path& store);
// For the scan: whatever cannot be read is an empty store.
[[nodiscard]] MonitorSecrets load_monitor_secrets(const std::filesystem::path& store);
// "write secret store: " + the failing step.
Result<void, std::string> save_monitor_secrets(const std::filesystem::path& store, const MonitorSecrets& secrets);

// The opened plaintext of the source's entry; nothing when there is no
// entry or it does not open.
[[nodiscard]] std::optional<std::string> open_monitor_secret(const MonitorSecrets& secrets,
                                                             std::string_view secret_ref);

// The data folder of the monitor commands: "app data dir not found" without one.
Result<std::filesystem::path, std::string> monitor_data_dir();

}  // namespace qz::monitor
