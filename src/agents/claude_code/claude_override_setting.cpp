#include "agents/claude_code/claude_override_setting.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::agents::claude_code {

namespace claude_override_detail {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kOverrideKey = "claudeBinaryOverride";

// The settings document; an empty object when there is no file yet.
Result<json::Value, std::string> load_settings_document(const std::filesystem::path& data_dir) {
  auto text = fs::read_file(data_dir / kSettingsFile);
  if (!text.has_value()) {
    if (text.error().os_code() == ENOENT) return json::Value(json::Object{});
    return fail(fmt::format("Failed to read settings: {}", std::strerror(text.error().os_code())));
  }
  auto document = json::parse(*text, {json::DuplicateKeys::kReject});
  if (!document.has_value()) return fail(fmt::format("Failed to parse settings: {}", document.error().display()));
  if (!document->is_object()) return fail(std::string("Failed to parse settings: not a JSON object"));
  return std::move(*document);
}

// Every read-modify-write of the file in this process, one at a time: two
// overrides saved together would otherwise lose one update.
std::mutex& settings_write_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace claude_override_detail

Result<std::optional<std::string>, std::string> load_claude_binary_override(const std::filesystem::path& data_dir) {
  QZ_TRY(json::Value document, claude_override_detail::load_settings_document(data_dir));
  const json::Value* value = document.find(claude_override_detail::kOverrideKey);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    return fail(fmt::format("Failed to parse settings: `{}` is not a string", claude_override_detail::kOverrideKey));
  }
  return std::optional<std::string>(*value->as_string());
}

Result<void, std::string> save_claude_binary_override(const std::filesystem::path& data_dir, const std::string& path) {
  std::lock_guard lock(claude_override_detail::settings_write_mutex());
  QZ_TRY(json::Value document, claude_override_detail::load_settings_document(data_dir));
  document.as_object()->insert_or_assign(claude_override_detail::kOverrideKey, json::Value(path));
  // Like the settings file itself: owner-only, in an owner-only folder.
  if (auto created = fs::create_private_dirs(data_dir); !created.has_value()) {
    return fail(fmt::format("Failed to write settings: {}", std::strerror(created.error().os_code())));
  }
  auto written = fs::write_file_atomically(data_dir / claude_override_detail::kSettingsFile,
                                           json::to_string(document), 0600);
  if (!written.has_value()) {
    return fail(fmt::format("Failed to write settings: {}", std::strerror(written.error().os_code())));
  }
  return {};
}

}  // namespace qz::agents::claude_code
