#include "commands/settings/settings_commands.hpp"

#include "agents/claude_code/session/app_state.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "settings/settings_save.hpp"
#include "settings/settings_store.hpp"

namespace qz::commands {

Result<json::Value, std::string> get_settings() {
  QZ_TRY(settings::AppSettings loaded, settings::load_app_settings());
  return json::encode(loaded);
}

boost::asio::awaitable<Result<void, std::string>> update_settings(agents::AppState& state,
                                                                  settings::AppSettings settings) {
  (void)state;
  auto save = [settings = std::move(settings)]() mutable {
    return settings::save_app_settings(settings::settings_file_path(), std::move(settings));
  };
  auto saved = co_await rt::run_blocking(std::move(save));
  if (!saved.has_value()) co_return fail(saved.error().display());
  co_return std::move(*saved);
}

Result<settings::TextListMap, std::string> mutate_project_approved_tools(
    std::string project_path, settings::ProjectApprovedToolsMutation mutation) {
  return settings::mutate_approved_tools(settings::settings_file_path(), project_path, mutation);
}

Result<void, std::string> save_settings_and_refresh_context(agents::AppState& state,
                                                            settings::AppSettings settings) {
  (void)state;
  return settings::save_app_settings(settings::settings_file_path(), std::move(settings));
}

}  // namespace qz::commands
