/*
 * Turns a project path and a stop channel into a running commit watcher. The starter opens the
 * vault folder at once, on the caller's thread, because its answer depends on the result; the rest
 * happens in a detached coroutine. That coroutine builds the harvester on the blocking pool, then
 * hands it, the database and the stop receiver to the watcher loop.
 */
#include "recall/harvester/watcher_starter.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "recall/harvester/commit_harvest.hpp"
#include "recall/harvester/commit_watcher.hpp"
#include "recall/llm_client/http_model_client.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_overview.hpp"
#include "settings/settings_store.hpp"

namespace qz::recall {
namespace {

constexpr std::string_view kWatcherTarget = "quillarbor_lib::recall::harvester::git_watcher";

// The project's vault folder, made when missing; nothing when it cannot be.
std::optional<std::filesystem::path> open_vault_folder(const std::string& project_path) {
  // This runs before any task exists, so a failure can still be answered with false, on which
  // RecallWatchers drops the entry it made for the project.
  auto vault = ensure_directory_exists(vault_folder_of(project_path));
  if (!vault.has_value()) {
    QZ_LOG_WARN(kWatcherTarget, "[recall.watcher] vault open failed for {}: {}; harvester not started", project_path,
                vault.error().display());
    return std::nullopt;
  }
  return std::move(*vault);
}

// The harvester of the vault with the settings as they are now.
CommitHarvester prepare_harvester(const CommitWatcherServices& services, const std::string& project_path,
                                  std::filesystem::path vault_root) {
  // Calling an empty std::function throws, so services without a loader get the default settings.
  const settings::AppSettings settings =
      services.load_settings ? services.load_settings() : settings::default_app_settings();
  return CommitHarvester{
      .project_path = project_path,
      .vault_root = std::move(vault_root),
      .database = services.database,
      .recall = settings.recall,
      .model = RecallModelAccess{.client = services.model,
                                 .provider = settings.recall.harvester_provider,
                                 .api_key = recall_provider_api_key(settings.api_keys,
                                                                    settings.recall.harvester_provider),
                                 .pricing = settings.model_pricing}};
}

// The parameters are taken by value because the coroutine goes on after the starter has returned,
// when a reference to the caller's path could dangle.
boost::asio::awaitable<void> watch_project(CommitWatcherServices services, std::string project_path,
                                           std::filesystem::path vault_root, sync::Watch<bool>::Receiver stop) {
  // The lambda is mutable because it moves its vault path out, so it can be called only once.
  auto prepare = [services, project_path, vault_root = std::move(vault_root)]() mutable {
    return prepare_harvester(services, project_path, std::move(vault_root));
  };
  auto prepared = co_await rt::run_blocking(std::move(prepare));
  if (!prepared.has_value()) co_return;
  // The settings and the key inside are fixed from here on; a later change to them reaches only a
  // watcher started afterwards.
  auto harvester = std::make_shared<const CommitHarvester>(std::move(*prepared));
  CommitWatcher watcher{.project_path = project_path,
                        .database = services.database,
                        .poll_interval = services.poll_interval,
                        .stop = std::move(stop),
                        .harvest = make_head_commit_harvest(harvester)};
  co_await run_commit_watcher(std::move(watcher));
}

}  // namespace

CommitWatcherServices default_commit_watcher_services(std::shared_ptr<storage::Database> database) {
  // The poll interval is not named here and so keeps the 30 seconds of its member initializer.
  return CommitWatcherServices{.database = std::move(database),
                               .model = make_recall_model_client(),
                               .load_settings = [] {
                                 // A settings file that fails to load does not stop the watcher;
                                 // it runs with the defaults.
                                 auto loaded = settings::load_app_settings();
                                 return loaded.has_value() ? std::move(*loaded) : settings::default_app_settings();
                               }};
}

CommitWatcherStarter make_commit_watcher_starter(boost::asio::any_io_executor runtime,
                                                 CommitWatcherServices services) {
  return [runtime = std::move(runtime), services = std::move(services)](const std::string& project_path,
                                                                         sync::Watch<bool>::Receiver stop) {
    auto vault_root = open_vault_folder(project_path);
    if (!vault_root) return false;
    // Each watcher gets a strand of its own: its steps never overlap, while watchers of different
    // projects can run side by side. The services are copied for each call, since the starter may
    // be called again for another project. Detached means that nothing waits for the task, which
    // leaves the stop channel as the way to end it.
    boost::asio::co_spawn(boost::asio::make_strand(runtime),
                          watch_project(services, project_path, std::move(*vault_root), std::move(stop)),
                          boost::asio::detached);
    return true;
  };
}

}  // namespace qz::recall
