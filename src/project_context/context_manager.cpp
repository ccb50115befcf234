/*
 * Keeps the registry of active scopes, one entry per project and workspace with its activation
 * count, cancellation token, store handle and status. A scope is acquired first, then
 * open_scope_store attaches a store that all scopes of the project share, and the last release
 * cancels the entry and lets its handle go. Status changes go through update_scope_status, which
 * records them in a bounded history and sends them to the application. Registry, project handles,
 * history and settings cache each have their own lock, and slow work such as opening a store or
 * reading settings is done outside the registry lock. Shutdown stops tasks, checkpoints stores,
 * empties the registry and joins.
 */
#include "project_context/context_manager.hpp"

#include <algorithm>
#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "core/log/log.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/store_recovery.hpp"
#include "settings/settings_store.hpp"

namespace qz::project_context {

// Leaves out the store handle and the token, so holding a status neither keeps a store open nor
// gives a way to cancel the scope.
ScopeStatus ScopeEntry::status() const {
  return ScopeStatus{.sources = sources,
                     .last_success_at = last_success_at,
                     .running_job_id = running_job_id,
                     .indexed_files = indexed_files,
                     .claim_count = claim_count,
                     .coverage = coverage,
                     .state = state,
                     .stage = stage,
                     .last_error_class = last_error_class};
}

ContextManager::ContextManager(ContextManagerOptions options) : options_(std::move(options)) {
  // Callers may supply their own loader and clock; the defaults filled in here let the rest of the
  // class call both without checking for an empty function.
  if (!options_.load_config) {
    options_.load_config = []() -> std::optional<settings::ProjectContextConfig> {
      auto loaded = settings::load_app_settings();
      if (!loaded.has_value()) return std::nullopt;
      return loaded->project_context;
    };
  }
  if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
}

// Returns the scope's token and whether a new entry was made. A second activation of a live scope
// just raises the count and shares the token.
std::pair<sync::CancellationToken, bool> ContextManager::acquire_registry_entry(const ContextScope& scope) {
  auto registry = registry_.lock();
  const auto key = scope.registry_key();
  auto it = registry->find(key);
  // A cancelled entry is not revived, because its token cannot serve new work; it is replaced by a
  // fresh entry below.
  if (it != registry->end() && !it->second.cancel.is_cancelled()) {
    ++it->second.activation_count;
    return {it->second.cancel, false};
  }
  ScopeEntry entry;
  entry.scope = scope;
  // A child of the manager's token, so that cancelling the manager reaches the scope while
  // cancelling the scope leaves the others alone.
  entry.cancel = cancel.child_token();
  // Copied before the entry is moved into the map.
  sync::CancellationToken token = entry.cancel;
  registry->insert_or_assign(key, std::move(entry));
  return {token, true};
}

bool ContextManager::release_registry_entry(std::string_view project_key, std::string_view workspace_key) {
  // Declared before the lock and so destroyed after it: if this was the last reference, the store
  // closes with the registry already unlocked.
  std::shared_ptr<ContextStore> released;
  auto registry = registry_.lock();
  auto it = registry->find(std::string(project_key) + ":" + std::string(workspace_key));
  if (it == registry->end()) return false;
  // True is returned only when the entry goes away. With a count of 2 the first release leaves 1
  // and returns false, the second cancels and erases; a count of 0 is treated like 1 and never
  // goes below zero.
  const auto old_count = it->second.activation_count;
  if (old_count > 0) --it->second.activation_count;
  if (old_count > 1) return false;
  it->second.cancel.cancel();
  released = std::move(it->second.store);
  registry->erase(it);
  return true;
}

std::shared_ptr<ContextStore> ContextManager::lookup_scope_entry(std::string_view project_key,
                                                                 std::string_view workspace_key) {
  auto registry = registry_.lock();
  auto it = registry->find(std::string(project_key) + ":" + std::string(workspace_key));
  // A null result means either an unknown scope or a known one with no store attached yet.
  return it == registry->end() ? nullptr : it->second.store;
}

bool ContextManager::attach_store_handle(std::string_view project_key, std::string_view workspace_key,
                                         std::shared_ptr<ContextStore> store) {
  // Outlives the lock, like the handle in release_registry_entry, so a displaced store is not
  // closed while the registry is held.
  std::shared_ptr<ContextStore> replaced;
  auto registry = registry_.lock();
  auto it = registry->find(std::string(project_key) + ":" + std::string(workspace_key));
  if (it == registry->end()) return false;
  replaced = std::exchange(it->second.store, std::move(store));
  return true;
}

// Moves the handle out but leaves the scope registered, so a later open_scope_store can attach a
// store again. The caller now owns the reference and decides when it is dropped.
std::shared_ptr<ContextStore> ContextManager::take_store_handle(std::string_view project_key,
                                                                std::string_view workspace_key) {
  auto registry = registry_.lock();
  auto it = registry->find(std::string(project_key) + ":" + std::string(workspace_key));
  return it == registry->end() ? nullptr : std::exchange(it->second.store, nullptr);
}

// Scopes of one project can share a store, so the same pointer may appear several times; all of
// them must be dropped before the store can close.
std::vector<std::shared_ptr<ContextStore>> ContextManager::take_project_store_handles(std::string_view project_key) {
  std::vector<std::shared_ptr<ContextStore>> taken;
  auto registry = registry_.lock();
  for (auto& [key, entry] : *registry) {
    if (entry.scope.project_key == project_key && entry.store) taken.push_back(std::exchange(entry.store, nullptr));
  }
  return taken;
}

std::size_t ContextManager::remove_project_entries(std::string_view project_key) {
  // Collects the erased entries outside the locked block, so their store references are released
  // after the registry is unlocked.
  std::vector<ScopeEntry> removed;
  {
    auto registry = registry_.lock();
    for (auto it = registry->begin(); it != registry->end();) {
      if (it->second.scope.project_key == project_key) {
        it->second.cancel.cancel();
        removed.push_back(std::move(it->second));
        it = registry->erase(it);
      } else {
        ++it;
      }
    }
  }
  return removed.size();
}

// The copies carry their store handles, so a list kept around holds those stores open and counts
// in project_store_in_use.
std::vector<ScopeEntry> ContextManager::list_registry_entries() {
  auto registry = registry_.lock();
  std::vector<ScopeEntry> entries;
  for (const auto& [key, entry] : *registry) entries.push_back(entry);
  return entries;
}

std::vector<std::shared_ptr<ContextStore>> ContextManager::list_store_handles() {
  auto registry = registry_.lock();
  std::vector<std::shared_ptr<ContextStore>> stores;
  for (const auto& [key, entry] : *registry) {
    if (entry.store) stores.push_back(entry.store);
  }
  return stores;
}

std::size_t ContextManager::drain_registry() {
  // The map is swapped for an empty one in a single locked step; cancelling and destroying the
  // entries then happens without the lock.
  std::map<std::string, ScopeEntry, std::less<>> drained = std::exchange(*registry_.lock(), {});
  for (auto& [key, entry] : drained) entry.cancel.cancel();
  return drained.size();
}

std::optional<sync::CancellationToken> ContextManager::scope_cancellation_token(std::string_view project_key,
                                                                                std::string_view workspace_key) {
  auto registry = registry_.lock();
  auto it = registry->find(std::string(project_key) + ":" + std::string(workspace_key));
  if (it == registry->end()) return std::nullopt;
  return it->second.cancel;
}

std::optional<ScopeStatus> ContextManager::read_scope_status(std::string_view project_key,
                                                             std::string_view workspace_key) {
  auto registry = registry_.lock();
  auto it = registry->find(std::string(project_key) + ":" + std::string(workspace_key));
  if (it == registry->end()) return std::nullopt;
  return it->second.status();
}

// Applies a change and announces it. An unknown scope is ignored, with neither a history entry nor
// an event.
void ContextManager::update_scope_status(std::string_view project_key, std::string_view workspace_key,
                                         const std::optional<std::string>& job_id,
                                         const std::function<void(ScopeEntry&)>& change) {
  ContextStatusEvent event;
  event.project_key = std::string(project_key);
  event.workspace_key = std::string(workspace_key);
  event.job_id = job_id;
  {
    auto registry = registry_.lock();
    auto it = registry->find(event.project_key + ":" + event.workspace_key);
    if (it == registry->end()) return;
    // Runs with the registry locked, so the change should be short and must not call methods that
    // lock the registry. The event is filled in under the same lock and therefore shows exactly
    // the state this change left.
    change(it->second);
    event.indexed_files = it->second.indexed_files;
    event.claim_count = it->second.claim_count;
    event.state = it->second.state;
    event.stage = it->second.stage;
    event.last_error_class = it->second.last_error_class;
  }
  {
    auto history = history_.lock();
    // Recorded after the registry is released and before sending, so the history also keeps events
    // that never reach the application.
    history->push_back(event);
    while (history->size() > kStatusHistoryLimit) history->pop_front();
  }
  emit_status_event(event);
}

// The silent counterpart of update_scope_status: the entry changes, but nothing is recorded or
// sent.
bool ContextManager::modify_scope_entry(std::string_view project_key, std::string_view workspace_key,
                                        const std::function<void(ScopeEntry&)>& change) {
  auto registry = registry_.lock();
  auto it = registry->find(std::string(project_key) + ":" + std::string(workspace_key));
  if (it == registry->end()) return false;
  change(it->second);
  return true;
}

// The caller passes how many references it holds itself; any beyond that belong to someone else.
// With held at 1, a use count of 2 means in use and 1 does not. The count is only a snapshot and
// can change right after the call.
bool ContextManager::project_store_in_use(std::string_view project_key, long held) {
  auto handles = project_handles_.lock();
  auto it = handles->find(project_key);
  if (it == handles->end()) return false;
  return it->second.store.use_count() > held;
}

Result<std::unique_ptr<watch::TreeWatcher>, std::string> ContextManager::start_watcher(
    const std::filesystem::path& root, watch::ExcludedDirectory excluded, watch::TreeEventHandler handler) const {
  if (options_.start_watcher) return options_.start_watcher(root, std::move(excluded), std::move(handler));
  return watch::watch_tree(root, std::move(excluded), std::move(handler));
}

std::vector<ContextStatusEvent> ContextManager::status_history() const {
  auto history = history_.lock();
  return {history->begin(), history->end()};
}

void ContextManager::emit_status_event(const ContextStatusEvent& event) {
  // A writer storing the handle right now: the event is dropped rather than waited for.
  std::shared_lock lock(app_mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !app_) return;
  // An application already gone at the exit has no window left to tell.
  const auto app = app_->lock();
  if (!app) return;
  const json::Value payload = status_event_to_json(event);
  app->emit("project-context-status-changed", payload);
  // An update tied to a job goes out a second time under the progress name, with the same payload.
  if (event.job_id) app->emit("project-context-job-progress", payload);
}

settings::ProjectContextConfig ContextManager::current_context_config() {
  // A fixed configuration bypasses both the cache and the loader.
  if (options_.config_override) return *options_.config_override;
  const auto now = options_.now();
  {
    auto cache = config_cache_.lock();
    // Settings loaded at second 10 are served until just before second 12, then read again.
    if (cache->config && now - cache->loaded_at < std::chrono::seconds(2)) return *cache->config;
  }
  // The settings are read with no lock held.
  auto loaded = options_.load_config();
  // A failed load yields the defaults, which are cached like a real result, so the loader is not
  // retried on every call.
  settings::ProjectContextConfig config = loaded ? *loaded : settings::default_project_context_config();
  auto cache = config_cache_.lock();
  // Uses the instant taken before the load, so time spent reading counts towards the two seconds.
  cache->loaded_at = now;
  cache->config = config;
  return config;
}

// Clearing the value is enough, because the age is looked at only when a value is present.
void ContextManager::reset_context_config_cache() { config_cache_.lock()->config.reset(); }

void ContextManager::offer_app_handle(const shell::ApplicationHandle& app) {
  std::unique_lock lock(app_mutex_);
  // The first handle offered stays and later ones are ignored. It is held weakly, so the manager
  // does not keep the application alive.
  if (!app_) app_ = shell::WeakApplicationHandle(app);
}

bool ContextManager::has_app_handle() const {
  std::shared_lock lock(app_mutex_);
  return app_ && app_->lock().has_value();
}

// Creates the project's entry on first use. The mutex is returned as a shared pointer, so the
// caller can wait on it after the map's lock is released.
std::shared_ptr<std::mutex> ContextManager::project_open_lock(const std::string& project_key) {
  auto handles = project_handles_.lock();
  return (*handles)[project_key].open_lock;
}

std::shared_ptr<ContextStore> ContextManager::open_scope_store(const ContextScope& scope) {
  constexpr const char* kTarget = "quillarbor_lib::project_context::manager";
  // The usual case, a scope that already has its store, returns without waiting for the project's
  // open lock.
  if (auto attached = lookup_scope_entry(scope.project_key, scope.workspace_key)) return attached;
  // One open per project at a time: a staged rebuild is only ever activated
  // while no connection of this process holds the file.
  auto open_lock = project_open_lock(scope.project_key);
  std::lock_guard opening(*open_lock);
  std::shared_ptr<ContextStore> store;
  {
    auto handles = project_handles_.lock();
    // Another workspace of the project may already have opened the store; its handle is then
    // reused, including by a caller that was waiting on the open lock.
    store = (*handles)[scope.project_key].store.lock();
  }
  if (!store) {
    auto opened = options_.store_root ? open_store_under_root(*options_.store_root, scope.project_key)
                                      : open_default_store(scope.project_key);
    if (!opened.has_value()) {
      QZ_LOG_WARN(kTarget, "project context store unavailable ({}) \u2014 running with no context",
                  kind_code(opened.error().kind()));
      return nullptr;
    }
    store = std::move(opened).value();
    // Only a weak reference is kept per project, so the store closes once scopes and borrowers let
    // go. at() finds the entry because project_open_lock created it.
    project_handles_.lock()->at(scope.project_key).store = store;
  }
  // The scope may have been released during the open. The store is then not attached, and the
  // caller gets null as for a failed open.
  if (!attach_store_handle(scope.project_key, scope.workspace_key, store)) return nullptr;
  return store;
}

boost::asio::awaitable<void> shutdown_project_context_manager(ContextManager& manager,
                                                              std::chrono::milliseconds deadline) {
  manager.governor.mark_activity("app_shutdown", ActivityGovernor::Clock::now());
  manager.governor.set_shutdown(true);

  // Cancelled before anything is collected, so running work can begin to wind down while the
  // stores are checkpointed.
  manager.cancel.cancel();

  // Takes the list out in one step, so the lock is not held across the waits below.
  std::vector<ContextBackgroundTask> tasks = std::exchange(*manager.background.lock(), {});
  for (auto& task : tasks) {
    if (task.stop) task.stop->send(true);
  }
  std::vector<sync::JoinHandle<void>> handles;
  for (auto& [key, scope_task] : std::exchange(*manager.scope_tasks.lock(), {})) {
    scope_task.stop.cancel();
    handles.push_back(std::move(scope_task.task));
  }
  for (auto& task : tasks) handles.push_back(std::move(task.task));

  // Scopes of one project share a handle: checkpoint each store once.
  std::vector<std::shared_ptr<ContextStore>> stores = manager.list_store_handles();
  std::vector<std::shared_ptr<ContextStore>> distinct;
  for (auto& store : stores) {
    if (std::find(distinct.begin(), distinct.end(), store) == distinct.end()) distinct.push_back(store);
  }
  stores.clear();
  // Each checkpoint runs on the blocking pool and is awaited in turn. The lambda holds its own
  // reference, which keeps the store alive while it runs.
  for (auto& store : distinct) {
    // A checkpoint that panics is reported by the pool and skipped like a failed one.
    auto checkpoint = [store] { wal_checkpoint_store(*store); };
    (void)co_await rt::run_blocking(std::move(checkpoint));
  }
  // Lets go of the local references, so that emptying the registry next can release the stores.
  distinct.clear();

  manager.drain_registry();
  manager.jobs.clear();

  {
    auto link = co_await manager.link.lock();
    // Takes the token out under the lock, leaving the link empty.
    std::optional<sync::CancellationToken> link_cancel = std::exchange(*link, std::nullopt);
    if (link_cancel) link_cancel->cancel();
  }

  // One deadline shared by all tasks, counted from here and so not including the checkpoints. With
  // 5 s allowed, a first task that takes 3 s leaves 2 s for the next.
  const auto wait_until = std::chrono::steady_clock::now() + deadline;
  for (auto& handle : handles) {
    auto remaining = wait_until - std::chrono::steady_clock::now();
    // With the time used up, the remaining tasks are aborted without waiting.
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
      handle.abort();
    } else {
      // A task that panicked counts as ended; one still running at its share
      // of the deadline is aborted by the join.
      (void)co_await handle.join_with_deadline(remaining, sync::OnDeadline::kAbort);
    }
  }
  // The stop senders are kept until the joins are done, so no task sees its channel go away while
  // it is still ending.
  for (auto& task : tasks) task.stop.reset();
}

}  // namespace qz::project_context
