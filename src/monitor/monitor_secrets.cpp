/*
 * Moves sealed secrets between the store file and an in-memory map, and opens one on demand. The
 * map holds sealed text; open_monitor_secret is the step that yields plaintext, looked up by a
 * source's secret_ref. Neither the read nor the save takes monitor_secrets_lock, so a caller that
 * changes the store must hold it from its read through its save, or two changes could overwrite
 * each other.
 */
#include "monitor/monitor_secrets.hpp"

#include <cerrno>

#include "core/json/indent.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "storage/secret_box/secret_box.hpp"

namespace qz::monitor {

std::string monitor_secret_key(std::string_view source_id) { return "monitor-source-" + std::string(source_id); }

std::mutex& monitor_secrets_lock() {
  // Created on first use, which the language makes thread-safe. A std::mutex is not recursive: a
  // thread that holds it must not lock it again.
  static std::mutex lock;
  return lock;
}

Result<MonitorSecrets, std::string> read_monitor_secrets(const std::filesystem::path& store) {
  auto bytes = qz::fs::read_file(store);
  if (!bytes.has_value()) {
    // Only "no such file" counts as an empty store; a permission error, for example, stays an
    // error.
    if (bytes.error().os_code() == ENOENT) return MonitorSecrets{};
    return fail("read secret store: " + bytes.error().display());
  }
  auto value = json::parse(*bytes);
  if (!value.has_value()) return fail("read secret store: " + value.error().message());
  const json::Object* object = value->as_object();
  if (object == nullptr) return fail(std::string("read secret store: the store is not a JSON object"));
  MonitorSecrets secrets;
  for (const auto& [key, entry] : *object) {
    const std::string* text = entry.as_string();
    // A single entry of another type refuses the whole store, because skipping it would lose that
    // entry at the next save.
    if (text == nullptr) return fail("read secret store: entry " + key + " is not a string");
    secrets[key] = *text;
  }
  return secrets;
}

MonitorSecrets load_monitor_secrets(const std::filesystem::path& store) {
  auto secrets = read_monitor_secrets(store);
  return secrets.has_value() ? std::move(*secrets) : MonitorSecrets{};
}

Result<void, std::string> save_monitor_secrets(const std::filesystem::path& store, const MonitorSecrets& secrets) {
  json::Object object;
  for (const auto& [key, sealed] : secrets) object.insert_or_assign(key, json::Value(sealed));
  const std::string text = json::indent_compact_text(json::to_string(json::Value(std::move(object))));
  auto written = qz::fs::write_file_atomically(store, text, 0600);
  if (!written.has_value()) return fail("write secret store: " + written.error().display());
  return {};
}

std::optional<std::string> open_monitor_secret(const MonitorSecrets& secrets, std::string_view secret_ref) {
  // Tested first, so an empty reference never matches an entry.
  if (secret_ref.empty()) return std::nullopt;
  const auto found = secrets.find(std::string(secret_ref));
  if (found == secrets.end()) return std::nullopt;
  auto opened = storage::process_secret_box().open_text(found->second);
  if (!opened.has_value()) return std::nullopt;
  return std::move(*opened);
}

Result<std::filesystem::path, std::string> monitor_data_dir() {
  const auto paths = platform::resolve_app_paths();
  if (!paths.data.has_value()) return fail(std::string("app data dir not found"));
  return *paths.data;
}

}  // namespace qz::monitor
