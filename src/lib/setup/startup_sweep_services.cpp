#include "lib/setup/startup_sweep_services.hpp"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "agents/claude_code/session/app_state.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/sync/async_mutex.hpp"
#include "lib/startup/retention_sweeps.hpp"
#include "platform/dirs/app_paths.hpp"
#include "storage/database.hpp"
#include "storage/sql_error.hpp"
#include "storage/statement.hpp"

namespace qz::lib {

namespace startup_sweep_services_detail {

constexpr const char* kSettingsTarget = "quillarbor_lib::settings";

Result<bool, std::string> read_integration_switch_from_settings(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return fail(std::string("application data directory is unavailable"));
  std::ifstream in(*dir / "settings.json", std::ios::binary);
  if (!in) return false;  // no settings yet: the default, off
  std::ostringstream text;
  text << in.rdbuf();
  auto document = json::parse(text.str());
  if (!document.has_value()) return fail(document.error().display());
  const json::Value* value = document->is_object() ? document->find("supervisedGitIntegration") : nullptr;
  if (value == nullptr || value->is_null()) return false;
  if (!value->is_bool()) return fail(std::string("supervisedGitIntegration is not a boolean"));
  return *value->as_bool();
}

// The first answer stands for the rest of the process.
bool supervised_git_integration_switch(const std::optional<std::filesystem::path>& data_dir) {
  static std::once_flag once;
  static bool enabled = false;
  std::call_once(once, [&data_dir] {
    auto read = read_integration_switch_from_settings(data_dir);
    if (!read.has_value()) {
      QZ_LOG_WARN(kSettingsTarget, "could not read the supervised Git integration switch: {}", read.error());
      return;
    }
    enabled = *read;
  });
  return enabled;
}

sync::AsyncMutex& worktree_lifecycle_mutex() {
  static sync::AsyncMutex mutex;
  return mutex;
}

}  // namespace startup_sweep_services_detail

merge_integration::StartupSweepServices startup_sweep_services(const shell::ApplicationHandle& app) {
  using namespace startup_sweep_services_detail;
  std::shared_ptr<storage::Database> database;
  if (auto* state = app.state().try_get<agents::AppState>()) database = state->database;

  merge_integration::StartupSweepServices services;
  const auto* paths = app.state().try_get<platform::AppPaths>();
  services.read_supervised_git_integration_switch = [data_dir = paths != nullptr ? paths->data : std::nullopt] {
    return supervised_git_integration_switch(data_dir);
  };
  services.retire_merge_integration_receipts = [](const std::string&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{};
  };
  services.run_under_worktree_lifecycle_lock =
      []() -> boost::asio::awaitable<Result<merge_integration::WorktreeLifecycleLock, std::string>> {
    auto guard = std::make_shared<sync::AsyncMutex::Guard>(co_await worktree_lifecycle_mutex().lock());
    co_return merge_integration::WorktreeLifecycleLock(std::move(guard));
  };
  services.sweep_merge_integration_ledger = [database]() -> boost::asio::awaitable<merge_integration::LedgerSweepCounts> {
    merge_integration::LedgerSweepCounts counts;
    if (!database) co_return counts;
    auto active = database->with_connection([](storage::Connection& connection) -> Result<std::int64_t> {
      constexpr std::string_view kLead = "Count active merge-integration receipts failed";
      QZ_TRY(auto statement, storage::with_context(
                                 connection.prepare("SELECT COUNT(*) FROM merge_integration_runs WHERE status = 'active'"),
                                 kLead));
      QZ_TRY(bool has_row, storage::with_context(statement.step(), kLead));
      if (!has_row) return std::int64_t{0};
      return statement.column_int64(0);
    });
    if (active.has_value()) counts.left_active = static_cast<std::uint64_t>(*active);
    co_return counts;
  };
  services.collect_worktree_garbage = [](merge_integration::WorktreeLifecycleLock) {};
  services.sweep_stranded_managed_homes = [] {};
  services.purge_monitor_telemetry = [database](std::int64_t cutoff) {
    if (database) (void)purge_monitor_telemetry(*database, cutoff);
  };
  return services;
}

}  // namespace qz::lib
