/*
 * Narrows the full application settings to the three values the start-up needs; a load error
 * returns early through QZ_TRY, before a result is built.
 */
#include "lib/startup/startup_settings.hpp"

#include "settings/settings_store.hpp"

namespace qz::lib {

Result<StartupSettings, std::string> load_startup_settings(const std::filesystem::path& data_dir) {
  QZ_TRY(settings::AppSettings loaded, settings::load_app_settings(data_dir / "settings.json"));
  return StartupSettings{.session_logs_enabled = loaded.session_logs_enabled,
                         .session_logs_retention_days = loaded.session_logs_retention_days,
                         .remote_enabled = loaded.remote.enabled};
}

}  // namespace qz::lib
