#include "lib/startup/startup_settings.hpp"

#include <fstream>
#include <limits>
#include <sstream>

#include "core/json/json_error.hpp"
#include "core/json/parse.hpp"

namespace qz::lib {
namespace {

Result<void, std::string> read_bool_setting(const json::Object& object, std::string_view key, bool& out) {
  const json::Value* value = object.find(key);
  if (value == nullptr) return {};
  auto flag = value->as_bool();
  if (!value->is_bool() || !flag) return fail(std::string("invalid type for `") + std::string(key) + "`");
  out = *flag;
  return {};
}

}  // namespace

Result<StartupSettings, std::string> load_startup_settings(const std::filesystem::path& data_dir) {
  StartupSettings settings;
  auto path = data_dir / "settings.json";
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    if (error) return fail(error.message());
    return settings;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(std::string("cannot read ") + path.string());
  std::stringstream text;
  text << file.rdbuf();
  auto document = json::parse(text.str());
  if (!document.has_value()) return fail(document.error().display());
  const json::Object* object = document->as_object();
  if (object == nullptr) return fail(std::string("settings.json is not a JSON object"));

  QZ_TRY_VOID(read_bool_setting(*object, "sessionLogsEnabled", settings.session_logs_enabled));
  if (const json::Value* days = object->find("sessionLogsRetentionDays")) {
    auto number = days->as_u64();
    if (!days->is_number() || !number || *number > std::numeric_limits<std::uint32_t>::max()) {
      return fail(std::string("invalid value for `sessionLogsRetentionDays`"));
    }
    settings.session_logs_retention_days = static_cast<std::uint32_t>(*number);
  }
  if (const json::Value* remote = object->find("remote")) {
    const json::Object* section = remote->as_object();
    if (section == nullptr) return fail(std::string("invalid type for `remote`"));
    QZ_TRY_VOID(read_bool_setting(*section, "enabled", settings.remote_enabled));
  }
  return settings;
}

}  // namespace qz::lib
