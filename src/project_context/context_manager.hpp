#pragma once
// ContextManager: the in-memory side of the project-context engine, created
// empty at start-up and reached through AppState. The engine's own code fills
// its tables; the exit clean-up empties them (shutdown_project_context_manager).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

namespace qz::project_context {

class ContextStore;

// Decides whether the machine is too busy for the engine's background work.
// One blocking mutex guards all of it.
class ActivityGovernor {
 public:
  using Clock = std::chrono::steady_clock;

  // Records that the named activity happened at `now` (the name lower-cased).
  void mark_activity(std::string_view name, Clock::time_point now);
  // With the shutdown flag set the governor reports the system busy.
  void set_shutdown(bool shutdown);

  // Pressure signals of the sleep and resource-pressure observers. Asleep
  // records the activity "sleep"; waking removes it, and relief of the
  // low-power or thermal signal (level 2 or below) removes "low_power" or
  // "thermal"; each relief also zeroes the busy streak.
  void set_system_sleep(bool asleep);
  void set_low_power(bool low_power);
  void set_thermal_level(std::uint8_t level);
  struct Pressure {
    bool sleep = false;
    bool low_power = false;
    std::uint8_t thermal_level = 0;
    std::uint32_t busy_streak = 0;
  };
  [[nodiscard]] Pressure pressure() const;

  [[nodiscard]] bool is_shutdown() const;
  [[nodiscard]] std::optional<Clock::time_point> last_activity(std::string_view name) const;

 private:
  mutable std::mutex mutex_;
  bool sleep_ = false;
  bool low_power_ = false;
  std::uint8_t thermal_level_ = 0;
  bool shutdown_ = false;
  std::unordered_map<std::string, Clock::time_point> activities_;
  std::uint32_t busy_streak_ = 0;
};

// A background task of the manager: its stop signal and its handle.
struct ContextBackgroundTask {
  std::string name;
  std::shared_ptr<sync::Watch<bool>> stop;
  sync::JoinHandle<void> task;
};

// An active scope: one project with its store.
struct ContextScope {
  std::shared_ptr<ContextStore> store;
  sync::CancellationToken cancel;
};

class ContextManager {
 public:
  ActivityGovernor governor;
  sync::CancellationToken cancel;

  // Lock order: the three tables are leaves, never held together, and
  // come after every lock of AppState's session side. The two blocking ones
  // are held only to take or copy entries: no co_await, emit, store access
  // or task join under them. The link's holder may co_await but emits
  // nothing and waits for no task.
  sync::Guarded<std::vector<ContextBackgroundTask>> background;
  // Scope key -> active scope.
  sync::Guarded<std::map<std::string, ContextScope>> scopes;
  // Held by a settings refresh from start to end, so that two refreshes
  // (update_settings and a background one) never interleave. Guards no data;
  // taken before any of the tables.
  sync::AsyncMutex refresh_mutex;
  // Cancels the link to a running session's context, when there is one.
  sync::AsyncGuarded<std::optional<sync::CancellationToken>> link;
};

// The deadline shared by all background tasks at shutdown.
inline constexpr std::chrono::milliseconds kContextTaskShutdownDeadline{250};

// Stops the manager for the exit, in order: records "app_shutdown" and sets
// the governor's shutdown flag; cancels the manager's token; takes the
// background tasks and signals their stops; checkpoints the store of every
// active scope (sorted by scope key, one after another); takes the scopes and
// cancels each; empties the link; then waits for the taken tasks with one
// common deadline `deadline` from now, aborting those still running when
// their share of it runs out. Never fails.
boost::asio::awaitable<void> shutdown_project_context_manager(
    ContextManager& manager, std::chrono::milliseconds deadline = kContextTaskShutdownDeadline);

}  // namespace qz::project_context
