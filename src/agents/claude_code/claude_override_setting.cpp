#include "agents/claude_code/claude_override_setting.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/write_all.hpp"

namespace qz::agents::claude_code {

namespace claude_override_detail {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kOverrideKey = "claudeBinaryOverride";

// The settings document; an empty object when there is no file yet.
Result<json::Value, std::string> load_settings_document(const std::filesystem::path& data_dir) {
  const auto file = data_dir / kSettingsFile;
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return json::Value(json::Object{});
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(fmt::format("Failed to read settings: {}", std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  auto document = json::parse(text.str(), {json::DuplicateKeys::kReject});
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

Result<void, std::string> write_atomically(const std::filesystem::path& file, const std::string& text) {
  // A temporary of its own (0600, like the settings file), so that no other
  // writer can write into it before it is renamed.
  std::string temp_name = (file.parent_path() / ".settings.json.XXXXXX").string();
  const int fd = ::mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("Failed to write settings: {}", std::strerror(errno)));
  const std::filesystem::path temp = temp_name;
  if (auto written = write_all(fd, text); !written.has_value()) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(fmt::format("Failed to write settings: {}", std::strerror(written.error().os_code())));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(fmt::format("Failed to write settings: {}", reason));
  }
  return {};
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
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  return claude_override_detail::write_atomically(data_dir / claude_override_detail::kSettingsFile,
                                                  json::to_string(document));
}

}  // namespace qz::agents::claude_code
