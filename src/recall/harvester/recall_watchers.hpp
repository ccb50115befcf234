#pragma once
// RecallWatchers: project path (compared byte for byte) -> the project's
// recall commit watcher: the sending side of its stop channel and the number
// of session starts that hold it. A session start with recall switched on
// takes a hold for its project; the close of the session, a failed start and
// the clean-up of a closed session give it back. Owned by the recall
// feature: its set-up step makes the table and installs it in AppState, where
// the session core reaches it as its RecallWatcherHolds.
//
// The recall subsystem installs a starter at set-up: the first hold of a
// project calls it with the receiving side of the new entry's stop channel,
// and the task it starts listens there. A starter that cannot start a
// watcher (the project's vault folder cannot be opened) leaves no entry
// behind, so the next session start on the project tries again. Without a
// starter an entry only counts its holds. The last hold sends the stop value
// and closes the channel.
//
// Lock order: the table and the starter are blocking leaves, each held for
// one operation and never together; nothing is awaited, emitted or run
// while either is held (the starter runs after both are let go).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "agents/recall_watcher_holds.hpp"
#include "core/sync/guarded.hpp"
#include "core/sync/watch.hpp"

namespace qz::recall {

struct RecallWatcher {
  // Set to true to stop the watcher; dropping it closes the channel.
  std::unique_ptr<sync::Watch<bool>> stop;
  std::size_t holds = 1;
};

// Starts the watcher task of a project; it ends when the stop value turns
// true or the channel closes. False when no task was started. Must not
// block beyond a look at the project's vault folder.
using RecallWatcherStarter =
    std::function<bool(const std::string& project_path, sync::Watch<bool>::Receiver stop)>;

class RecallWatchers final : public agents::RecallWatcherHolds {
 public:
  using Table = std::unordered_map<std::string, RecallWatcher>;
  using Guard = sync::Guarded<Table>::Guard;
  [[nodiscard]] Guard lock() { return table_.lock(); }

  // Replaces the starter; projects already held keep what they have.
  void install_starter(RecallWatcherStarter starter) { *starter_.lock() = std::move(starter); }
  [[nodiscard]] RecallWatcherStarter starter() { return *starter_.lock(); }

  // The session core's calls: acquire_recall_watcher_hold and
  // release_recall_watcher_hold on this table.
  void hold(const std::string& project_path) override;
  void release(const std::string& project_path) override;

 private:
  sync::Guarded<Table> table_;
  sync::Guarded<RecallWatcherStarter> starter_;
};

// One more hold on the project's watcher; the first one makes its entry
// with a new stop channel and starts the watcher through the installed
// starter. Never fails.
void acquire_recall_watcher_hold(RecallWatchers& watchers, const std::string& project_path);

// Gives one hold back: the last one sends the stop value, removes the entry
// and closes its channel. A project without an entry changes nothing.
void release_recall_watcher_hold(RecallWatchers& watchers, const std::string& project_path);

// The holds on the project's watcher; 0 without an entry.
[[nodiscard]] std::size_t recall_watcher_holds(RecallWatchers& watchers, const std::string& project_path);

}  // namespace qz::recall
