#include "commands/settings/settings_commands.hpp"

#include "agents/approval/project_context_switch.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/context_settings_refresh.hpp"
#include "settings/settings_save.hpp"
#include "settings/settings_store.hpp"

namespace qz::commands {
namespace {

project_context::SettingsHandOff context_hand_off(std::optional<shell::ApplicationHandle> app) {
  project_context::SettingsHandOff hand_off;
  hand_off.app = std::move(app);
  hand_off.drop_switch_cache = [] { approval_server::shared_project_context_switch()->reset(); };
  return hand_off;
}

}  // namespace

Result<json::Value, std::string> get_settings() {
  QZ_TRY(settings::AppSettings loaded, settings::load_app_settings_for_interface());
  return json::encode(loaded);
}

boost::asio::awaitable<Result<void, std::string>> update_settings(shell::ApplicationHandle app,
                                                                  project_context::ContextManager& manager,
                                                                  settings::AppSettings settings) {
  auto save = [settings = std::move(settings)]() mutable {
    return settings::save_app_settings(settings::settings_file_path(), std::move(settings));
  };
  auto saved = co_await rt::run_blocking(std::move(save));
  if (!saved.has_value()) co_return fail(saved.error().display());
  if (!saved->has_value()) co_return fail(std::move(saved->error()));
  co_await hand_saved_settings_to_project_context(std::move(app), manager);
  co_return Result<void, std::string>();
}

boost::asio::awaitable<void> hand_saved_settings_to_project_context(shell::ApplicationHandle app,
                                                                    project_context::ContextManager& manager) {
  co_await project_context::reconcile_context_settings(manager.shared_from_this(), context_hand_off(std::move(app)));
}

Result<settings::TextListMap, std::string> mutate_project_approved_tools(
    std::string project_path, settings::ProjectApprovedToolsMutation mutation) {
  return settings::mutate_approved_tools(settings::settings_file_path(), project_path, mutation);
}

Result<void, std::string> save_settings_and_refresh_context(const std::filesystem::path& settings_path,
                                                            std::shared_ptr<project_context::ContextManager> manager,
                                                            const boost::asio::any_io_executor& executor,
                                                            settings::AppSettings settings) {
  QZ_TRY_VOID(settings::save_app_settings(settings_path, std::move(settings)));
  start_project_context_refresh(std::move(manager), executor, settings_path);
  return {};
}

void start_project_context_refresh(std::shared_ptr<project_context::ContextManager> manager,
                                   const boost::asio::any_io_executor& executor, std::filesystem::path settings_path) {
  if (!manager) return;
  // The manager reads the saved settings itself once its cache is dropped.
  (void)settings_path;
  rt::spawn_detached(executor, project_context::reconcile_context_settings(std::move(manager), context_hand_off({})));
}

}  // namespace qz::commands
