#include "preflight/secret_store.hpp"

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "core/json/decode_errors.hpp"
#include "core/json/indent.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "storage/secret_box/secret_box.hpp"

namespace qz::preflight {
namespace {

using Slots = std::map<std::string, std::string>;

constexpr std::string_view kSecretsFileRecord = "struct SecretsFile";

std::mutex& secrets_lock() {
  static std::mutex lock;
  return lock;
}

std::string slot_key(std::string_view project_path, std::string_view capability_id) {
  return std::string(project_path) + "." + std::string(capability_id);
}

Result<std::filesystem::path, std::string> secrets_path() {
  const auto paths = platform::resolve_app_paths();
  if (!paths.data.has_value()) return fail(std::string("app data directory not found"));
  return *paths.data / kSecretsFileName;
}

Result<Slots, std::string> read_slots(const std::filesystem::path& path) {
  auto bytes = qz::fs::read_file(path);
  if (!bytes.has_value()) {
    if (bytes.error().os_code() == ENOENT) return Slots{};
    return fail("io error: " + bytes.error().io.display());
  }
  auto value = json::parse(*bytes, {.duplicate_keys = json::DuplicateKeys::kReject});
  if (!value.has_value()) return fail("json error: " + value.error().message());
  // The file is the record {"slots": {...}}, also read in the array form of
  // its one field; a value of any other shape is named as the decoders name
  // it, with what was found.
  const json::Value* members = nullptr;
  if (const json::Object* root = value->as_object()) {
    members = root->find("slots");
  } else if (const json::Array* fields = value->as_array()) {
    if (fields->empty()) {
      return fail("json error: " + json::invalid_length(0, json::with_elements(kSecretsFileRecord, 1)).message());
    }
    if (fields->size() > 1) {
      return fail("json error: " + json::invalid_length(fields->size(), "fewer elements in array").message());
    }
    members = &fields->front();
  } else {
    return fail("json error: " + json::invalid_type(json::describe(*value), kSecretsFileRecord).message());
  }
  Slots slots;
  if (members == nullptr) return slots;
  const json::Object* object = members->as_object();
  if (object == nullptr) return fail(std::string("json error: invalid type: expected a map of slots"));
  for (const auto& [key, sealed] : *object) {
    const std::string* text = sealed.as_string();
    if (text == nullptr) return fail("json error: invalid type: slot " + key + " is not a string");
    slots[key] = *text;
  }
  return slots;
}

Result<void, std::string> write_slots(const std::filesystem::path& path, const Slots& slots) {
  if (auto made = qz::fs::create_private_dirs(path.parent_path()); !made.has_value()) {
    return fail("io error: " + std::system_category().message(made.error().os_code()));
  }
  json::Object members;
  for (const auto& [key, sealed] : slots) members.insert_or_assign(key, json::Value(sealed));
  json::Object root;
  root.insert_or_assign("slots", json::Value(std::move(members)));
  const std::string text = json::indent_compact_text(json::to_string(json::Value(std::move(root))));
  auto written = qz::fs::write_file_atomically(path, text, 0600);
  if (!written.has_value()) return fail("io error: " + written.error().display());
  return {};
}

}  // namespace

Result<void, std::string> store_preflight_secret(std::string_view project_path, std::string_view capability_id,
                                                 std::string_view value) {
  QZ_TRY(auto path, secrets_path());
  std::lock_guard hold(secrets_lock());
  QZ_TRY(auto slots, read_slots(path));
  auto sealed = storage::process_secret_box().seal_text(value);
  if (!sealed.has_value()) return fail("encryption error: " + sealed.error().display());
  slots[slot_key(project_path, capability_id)] = std::move(*sealed);
  return write_slots(path, slots);
}

Result<std::optional<std::string>, std::string> read_preflight_secret(std::string_view project_path,
                                                                      std::string_view capability_id) {
  QZ_TRY(auto path, secrets_path());
  Slots slots;
  {
    std::lock_guard hold(secrets_lock());
    QZ_TRY(auto read, read_slots(path));
    slots = std::move(read);
  }
  const std::string key = slot_key(project_path, capability_id);
  const auto found = slots.find(key);
  if (found == slots.end()) return std::optional<std::string>();
  auto opened = storage::process_secret_box().open_text(found->second);
  if (!opened.has_value()) {
    QZ_LOG_WARN(kSecretsLogTarget, "preflight secret decrypt failed for {}: {}", key, opened.error().display());
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(*opened));
}

Result<bool, std::string> has_preflight_secret(std::string_view project_path, std::string_view capability_id) {
  QZ_TRY(auto path, secrets_path());
  std::lock_guard hold(secrets_lock());
  QZ_TRY(auto slots, read_slots(path));
  return slots.contains(slot_key(project_path, capability_id));
}

}  // namespace qz::preflight
