#pragma once
// ContextManager: the in-memory side of the project-context engine, created
// empty at start-up, held by AppState and handed out by its type among the
// managed state (the operations that outlive a call take a shared handle from
// the reference): the registry of active
// scopes with their shared store handles, the configuration cache, the
// interface handle, the scope tasks, the status history, the job queue and
// the metrics. The exit clean-up empties it (shutdown_project_context_manager).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sync/async_guarded.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/cancellation_token.hpp"
#include "core/sync/guarded.hpp"
#include "core/sync/join_handle.hpp"
#include "core/sync/watch.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/watch/tree_watcher.hpp"
#include "project_context/activity_governor.hpp"
#include "project_context/context_job_queue.hpp"
#include "project_context/evidence/curated_sources.hpp"
#include "project_context/model/context_metrics.hpp"
#include "project_context/model/context_scope.hpp"
#include "project_context/model/context_status.hpp"
#include "project_context/packet_deliveries.hpp"
#include "project_context/recent_agent_claims.hpp"
#include "project_context/session_leases.hpp"
#include "project_context/session_phase_metrics.hpp"
#include "project_context/session_scope_bindings.hpp"
#include "project_context/workspace_memory.hpp"
#include "settings/settings_sections.hpp"

namespace qz::project_context {

class ContextStore;

// A background task of the manager: its stop signal and its handle.
struct ContextBackgroundTask {
  std::string name;
  std::shared_ptr<sync::Watch<bool>> stop;
  sync::JoinHandle<void> task;
};

// The registry record of one active scope.
struct ScopeEntry {
  ContextScope scope;
  std::vector<SourceStatus> sources;  // sorted by id
  std::optional<std::string> last_success_at;
  std::optional<std::string> running_job_id;
  std::uint32_t indexed_files = 0;
  std::uint32_t claim_count = 0;
  ContextCoverage coverage;
  IndexState state = IndexState::kBuilding;
  IndexStage stage = IndexStage::kNotStarted;
  std::optional<ProjectContextErrorKind> last_error_class;
  sync::CancellationToken cancel;
  std::uint64_t activation_count = 1;
  std::shared_ptr<ContextStore> store;

  [[nodiscard]] ScopeStatus status() const;
};

// The running scope runtime task of one registry key. Its stop signal is a
// child of the scope's token (itself a child of the manager's shutdown
// token), so a stop, the scope's teardown and the shutdown all end the task.
struct ScopeTask {
  sync::CancellationToken stop;
  sync::JoinHandle<void> task;
};

struct ContextManagerOptions {
  // When set, stores open under root/<project key>/ without recovery.
  std::optional<std::filesystem::path> store_root = std::nullopt;
  // When set, the effective configuration whatever the settings say.
  std::optional<settings::ProjectContextConfig> config_override = std::nullopt;
  // Reads the settings' projectContext section (blocking); nullopt when the
  // settings cannot be loaded. The application's settings when empty.
  std::function<std::optional<settings::ProjectContextConfig>()> load_config = {};
  std::function<std::chrono::steady_clock::time_point()> now = {};
  // Where scope tasks run; the executor of the activating call when unset.
  std::optional<boost::asio::any_io_executor> task_executor = std::nullopt;
  // Starts a workspace's file watcher; inotify (watch::watch_tree) when unset.
  std::function<Result<std::unique_ptr<watch::TreeWatcher>, std::string>(
      const std::filesystem::path&, watch::ExcludedDirectory, watch::TreeEventHandler)>
      start_watcher = {};
  // How the documentation and recall providers read the project's documents
  // and notes; each missing one sees none.
  CuratedReaders curated_readers = {};
};

// The project-context engine of the process, held by AppState and registered
// by its type.
//
// Lock order: every lock here is a leaf taken for one table operation and
// released before the next: never two together, never across I/O, an emit or
// a co_await, and after every lock of AppState's session side. The store's
// own lock comes after all of them. A project's open lock is held across the
// opening of its store (blocking file and SQLite work) and takes only the
// registry and handle-table locks inside, one at a time.
class ContextManager : public std::enable_shared_from_this<ContextManager> {
 public:
  ContextManager() : ContextManager(ContextManagerOptions{}) {}
  explicit ContextManager(ContextManagerOptions options);

  ActivityGovernor governor;
  // The shutdown signal.
  sync::CancellationToken cancel;
  JobQueue jobs;
  ContextMetrics metrics;
  // Fingerprints, live change states and provider caches per workspace.
  WorkspaceMemory memory;
  // Each session's lease, its scope binding and its delivered packets, and
  // the recent compilations.
  SessionLeaseTable session_leases;
  SessionScopeBindings session_scopes;
  DeliveryLedger deliveries;
  SessionPhaseTable session_phases;
  CompileRecords compile_records;
  // What agents reported lately, for the AI enrichment.
  RecentAgentClaims recent_agent_claims;

  sync::Guarded<std::vector<ContextBackgroundTask>> background;
  // Registry key -> its scope runtime task.
  sync::Guarded<std::map<std::string, ScopeTask>> scope_tasks;
  // Held by a settings refresh from start to end, so that two refreshes
  // never interleave. Guards no data; taken before any of the tables.
  sync::AsyncMutex refresh_mutex;
  // Cancels the link to a running session's context, when there is one.
  sync::AsyncGuarded<std::optional<sync::CancellationToken>> link;

  [[nodiscard]] const std::optional<std::filesystem::path>& store_root() const { return options_.store_root; }
  [[nodiscard]] const std::optional<boost::asio::any_io_executor>& task_executor() const {
    return options_.task_executor;
  }
  [[nodiscard]] Result<std::unique_ptr<watch::TreeWatcher>, std::string> start_watcher(
      const std::filesystem::path& root, watch::ExcludedDirectory excluded, watch::TreeEventHandler handler) const;
  // The monotonic now of the manager's clock.
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return options_.now(); }

  // Registry. A scope is named by its two keys.
  // Registers the scope or adds one activation; a cancelled entry is replaced.
  std::pair<sync::CancellationToken, bool> acquire_registry_entry(const ContextScope& scope);
  // Removes one activation; at the last one cancels the token and removes the
  // entry (true). False when not registered.
  bool release_registry_entry(std::string_view project_key, std::string_view workspace_key);
  [[nodiscard]] std::shared_ptr<ContextStore> lookup_scope_entry(std::string_view project_key,
                                                                 std::string_view workspace_key);
  bool attach_store_handle(std::string_view project_key, std::string_view workspace_key,
                           std::shared_ptr<ContextStore> store);
  std::shared_ptr<ContextStore> take_store_handle(std::string_view project_key, std::string_view workspace_key);
  // Every handle of the project's scopes, in registry-key order.
  std::vector<std::shared_ptr<ContextStore>> take_project_store_handles(std::string_view project_key);
  // Removes every entry of the project (cancelling each); how many.
  std::size_t remove_project_entries(std::string_view project_key);
  [[nodiscard]] std::vector<ScopeEntry> list_registry_entries();
  [[nodiscard]] std::vector<std::shared_ptr<ContextStore>> list_store_handles();
  std::size_t drain_registry();
  [[nodiscard]] std::optional<sync::CancellationToken> scope_cancellation_token(std::string_view project_key,
                                                                                std::string_view workspace_key);
  [[nodiscard]] std::optional<ScopeStatus> read_scope_status(std::string_view project_key,
                                                             std::string_view workspace_key);

  // Applies `change` to the registered scope's entry and publishes the
  // resulting status (history, then the events); nothing for an unregistered
  // scope.
  void update_scope_status(std::string_view project_key, std::string_view workspace_key,
                           const std::optional<std::string>& job_id, const std::function<void(ScopeEntry&)>& change);
  // Applies `change` to the entry without publishing a status (source
  // health, coverage); false for an unregistered scope.
  bool modify_scope_entry(std::string_view project_key, std::string_view workspace_key,
                          const std::function<void(ScopeEntry&)>& change);
  // Whether anyone but the caller's `held` references still holds the
  // project's shared store handle.
  [[nodiscard]] bool project_store_in_use(std::string_view project_key, long held);
  // The last 64 status events, oldest first.
  [[nodiscard]] std::vector<ContextStatusEvent> status_history() const;

  // The effective configuration: the override, else the settings (cached
  // for 2 s; the section's defaults when they cannot be loaded). Blocking.
  [[nodiscard]] settings::ProjectContextConfig current_context_config();
  // Whether the configuration is fixed by the embedder, whatever the settings say.
  [[nodiscard]] bool has_config_override() const { return options_.config_override.has_value(); }
  void reset_context_config_cache();
  [[nodiscard]] const CuratedReaders& curated_readers() const { return options_.curated_readers; }

  // Keeps the first application offered; later offers are dropped. Events are
  // emitted only to it, none before it arrives and none once it is gone.
  void offer_app_handle(const shell::ApplicationHandle& app);
  // Whether an application was offered and still lives.
  [[nodiscard]] bool has_app_handle() const;

  // The scope's store: the attached handle, or the project's open one, or a
  // newly opened one (recovering a damaged file); attached to the entry.
  // None when it cannot be opened (logged) or the scope is not registered.
  // Blocking.
  std::shared_ptr<ContextStore> open_scope_store(const ContextScope& scope);

 private:
  void emit_status_event(const ContextStatusEvent& event);
  std::shared_ptr<std::mutex> project_open_lock(const std::string& project_key);

  ContextManagerOptions options_;
  sync::Guarded<std::map<std::string, ScopeEntry, std::less<>>> registry_;
  mutable sync::Guarded<std::deque<ContextStatusEvent>> history_;
  struct CachedConfig {
    std::chrono::steady_clock::time_point loaded_at;
    std::optional<settings::ProjectContextConfig> config;
  };
  sync::Guarded<CachedConfig> config_cache_;
  mutable std::shared_mutex app_mutex_;
  // Weak: the application's state owns this manager, so a strong handle here would keep both alive forever.
  std::optional<shell::WeakApplicationHandle> app_;
  // Project key -> the lock its store is opened under, and the handle the
  // project's scopes share while anyone holds it.
  struct ProjectHandle {
    std::shared_ptr<std::mutex> open_lock = std::make_shared<std::mutex>();
    std::weak_ptr<ContextStore> store;
  };
  sync::Guarded<std::map<std::string, ProjectHandle, std::less<>>> project_handles_;
};

inline constexpr std::size_t kStatusHistoryLimit = 64;

// The log target of the manager and its tasks and jobs.
inline constexpr const char* kManagerLogTarget = "quillarbor_lib::project_context::manager";

// The deadline shared by all background tasks at shutdown.
inline constexpr std::chrono::milliseconds kContextTaskShutdownDeadline{250};

// Stops the manager for the exit, in order: records "app_shutdown" and sets
// the governor's shutdown flag; cancels the manager's token; takes the
// background and scope tasks and signals their stops; checkpoints every
// attached store (registry-key order, one after another, each once); drains
// the registry (cancelling every scope); clears the job queue; empties the
// link; then waits for the taken tasks with one common deadline `deadline`
// from now, aborting those still running when their share of it runs out.
// Never fails.
boost::asio::awaitable<void> shutdown_project_context_manager(
    ContextManager& manager, std::chrono::milliseconds deadline = kContextTaskShutdownDeadline);

}  // namespace qz::project_context
