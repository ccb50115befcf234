/*
 * Turns session and git events into calls on the engine. A changed path is resolved to a scope,
 * and the workspaces registered under that scope's project key are scheduled for refresh; the
 * awaitable form does the same work on the blocking pool. The session-id functions share one set
 * inside the engine, and each of them takes that set's mutex.
 */
#include "project_context/engine/session_touch_points.hpp"

#include <string>

#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"

namespace qz::project_context {
namespace {

constexpr std::size_t kSeenSessionLimit = 64;

}  // namespace

void notify_project_context_change(PromptContextEngine& engine, RefreshTrigger trigger,
                                   std::string_view project_path) {
  if (!engine.snapshot_config().enabled || engine.is_shut_down()) return;
  const std::string_view path = trim_white_space(project_path);
  if (path.empty()) return;
  auto scope = engine.identify_scope(path, std::nullopt);
  if (!scope) return;
  // Matching is by project key, not by path, so a change in one workspace also refreshes the
  // others registered for the same project.
  for (const auto& entry : engine.list_registry_entries()) {
    if (entry.project_key == scope->project_key) engine.schedule_refresh(entry.workspace_key, trigger);
  }
}

boost::asio::awaitable<void> refresh_project_context(std::shared_ptr<PromptContextEngine> engine,
                                                     RefreshTrigger trigger, std::string project_path) {
  if (!engine) co_return;
  // The closure owns the engine pointer and the path string, so both stay alive until the pool has
  // run it.
  auto notify = [engine, trigger, path = std::move(project_path)] {
    notify_project_context_change(*engine, trigger, path);
  };
  (void)co_await rt::run_blocking(std::move(notify));
}

std::optional<std::pair<std::uint64_t, std::uint8_t>> lookup_context_session_entry(PromptContextEngine& engine,
                                                                                   std::string_view workspace_key) {
  return engine.change_generation_entry(workspace_key);
}

std::uint64_t workspace_change_generation(PromptContextEngine& engine, std::string_view workspace_key) {
  const auto entry = lookup_context_session_entry(engine, workspace_key);
  // An entry of (7, 3) gives 7, while (7, 2) gives 0 because the lowest bit is clear. A missing
  // entry gives 0 too.
  return entry && (entry->second & 1U) != 0 ? entry->first : 0;
}

bool context_session_seen(PromptContextEngine& engine, std::string_view session_id) {
  std::lock_guard lock(engine.seen_sessions.mutex);
  return engine.seen_sessions.ids.contains(std::string(session_id));
}

void remember_context_session(PromptContextEngine& engine, std::string_view session_id) {
  // Trimming only decides whether the id is blank. The id is stored as given, so lookups must use
  // the same bytes.
  if (trim_white_space(session_id).empty()) return;
  std::lock_guard lock(engine.seen_sessions.mutex);
  auto& ids = engine.seen_sessions.ids;
  const std::string id(session_id);
  // The membership test keeps a repeated id from pushing out another one when the set is full.
  if (ids.size() >= kSeenSessionLimit && !ids.contains(id)) ids.erase(ids.begin());
  ids.insert(id);
}

void forget_context_session(PromptContextEngine& engine, std::string_view session_id) {
  std::lock_guard lock(engine.seen_sessions.mutex);
  (void)engine.seen_sessions.ids.erase(std::string(session_id));
}

}  // namespace qz::project_context
