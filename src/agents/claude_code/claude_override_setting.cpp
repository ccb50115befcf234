/*
 * Reads and replaces one field of the stored settings, loading the complete settings from the data
 * directory for both operations.
 */
#include "agents/claude_code/claude_override_setting.hpp"

#include "settings/settings_save.hpp"
#include "settings/settings_store.hpp"

namespace qz::agents::claude_code {

namespace claude_override_detail {

std::filesystem::path settings_path_in(const std::filesystem::path& data_dir) { return data_dir / "settings.json"; }

Result<settings::AppSettings, std::string> load_settings_in(const std::filesystem::path& data_dir) {
  // The load's own text, unchanged: the interface shows it as the reason.
  return settings::load_app_settings(settings_path_in(data_dir));
}

}  // namespace claude_override_detail

Result<std::optional<std::string>, std::string> load_claude_binary_override(const std::filesystem::path& data_dir) {
  QZ_TRY(settings::AppSettings loaded, claude_override_detail::load_settings_in(data_dir));
  return std::move(loaded.claude_binary_override);
}

Result<void, std::string> save_claude_binary_override(const std::filesystem::path& data_dir, const std::string& path) {
  // The full settings are loaded first and one field is replaced, so the save writes the other
  // values back as they were read. A failed load returns here, before anything is written, and so
  // leaves the existing file as it was.
  QZ_TRY(settings::AppSettings loaded, claude_override_detail::load_settings_in(data_dir));
  loaded.claude_binary_override = path;
  return settings::save_app_settings(claude_override_detail::settings_path_in(data_dir), std::move(loaded));
}

}  // namespace qz::agents::claude_code
