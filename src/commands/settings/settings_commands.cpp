#include "commands/settings/settings_commands.hpp"

#include "agents/claude_code/session/app_state.hpp"
#include "core/json/codec.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "project_context/context_settings_refresh.hpp"
#include "settings/settings_save.hpp"
#include "settings/settings_store.hpp"

namespace qz::commands {
namespace {

// The status of a scope whose engine was switched off. The scope registry
// keys a scope by one text, which stands for both of its keys here.
json::Value switched_off_scope_status(const std::string& scope_key) {
  return json::Value(json::Object{{"projectKey", json::Value(scope_key)},
                                  {"workspaceKey", json::Value(scope_key)},
                                  {"jobId", json::Value()},
                                  {"state", json::Value("off")},
                                  {"stage", json::Value("not_started")},
                                  {"stageIndex", json::Value(0)},
                                  {"stageCount", json::Value(7)},
                                  {"indexedFiles", json::Value(0)},
                                  {"claimCount", json::Value(0)},
                                  {"lastErrorClass", json::Value("disabled")}});
}

project_context::ScopeStatusPublisher status_publisher(shell::ApplicationHandle app) {
  return [app = std::move(app)](const std::string& scope_key) {
    app.emit("project-context-status-changed", switched_off_scope_status(scope_key));
  };
}

}  // namespace

Result<json::Value, std::string> get_settings() {
  QZ_TRY(settings::AppSettings loaded, settings::load_app_settings());
  return json::encode(loaded);
}

boost::asio::awaitable<Result<void, std::string>> update_settings(shell::ApplicationHandle app,
                                                                  agents::AppState& state,
                                                                  settings::AppSettings settings) {
  const bool context_enabled = settings.project_context.enabled;
  auto save = [settings = std::move(settings)]() mutable {
    return settings::save_app_settings(settings::settings_file_path(), std::move(settings));
  };
  auto saved = co_await rt::run_blocking(std::move(save));
  if (!saved.has_value()) co_return fail(saved.error().display());
  if (!saved->has_value()) co_return fail(std::move(saved->error()));
  if (state.project_context) {
    co_await project_context::apply_project_context_settings(*state.project_context, context_enabled,
                                                             status_publisher(app));
  }
  co_return Result<void, std::string>();
}

Result<settings::TextListMap, std::string> mutate_project_approved_tools(
    std::string project_path, settings::ProjectApprovedToolsMutation mutation) {
  return settings::mutate_approved_tools(settings::settings_file_path(), project_path, mutation);
}

Result<void, std::string> save_settings_and_refresh_context(const std::filesystem::path& settings_path,
                                                            agents::AppState& state,
                                                            const boost::asio::any_io_executor& executor,
                                                            settings::AppSettings settings) {
  QZ_TRY_VOID(settings::save_app_settings(settings_path, std::move(settings)));
  start_project_context_refresh(state, executor, settings_path);
  return {};
}

void start_project_context_refresh(agents::AppState& state, const boost::asio::any_io_executor& executor,
                                   std::filesystem::path settings_path) {
  std::shared_ptr<project_context::ContextManager> manager = state.project_context;
  if (!manager) return;
  rt::spawn_detached(executor, [](std::shared_ptr<project_context::ContextManager> manager,
                                  std::filesystem::path path) -> boost::asio::awaitable<void> {
    auto load = [path] { return settings::load_app_settings(path); };
    auto loaded = co_await rt::run_blocking(std::move(load));
    const bool enabled = loaded.has_value() && loaded->has_value() && (*loaded)->project_context.enabled;
    co_await project_context::apply_project_context_settings(*manager, enabled, {});
  }(std::move(manager), std::move(settings_path)));
}

}  // namespace qz::commands
