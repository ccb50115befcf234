#pragma once
// RecallWatchers: project path (compared byte for byte) -> the project's
// recall commit watcher: the sending side of its stop channel and the number
// of session starts that hold it. A session start with recall switched on
// takes a hold for its project; the close of the session, a failed start and
// the clean-up of a closed session give it back. Held by AppState.
//
// The commit harvest that would listen on the stop channel is not part of
// this build: an entry only counts its holds, and its channel is closed
// (after the stop value) when the last hold goes.
//
// Lock order: a blocking leaf, held for one map operation; nothing is
// awaited, emitted or run while it is held.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/sync/guarded.hpp"
#include "core/sync/watch.hpp"

namespace qz::agents {

struct RecallWatcher {
  // Set to true to stop the watcher; dropping it closes the channel.
  std::unique_ptr<sync::Watch<bool>> stop;
  std::size_t holds = 1;
};

class RecallWatchers {
 public:
  using Table = std::unordered_map<std::string, RecallWatcher>;
  using Guard = sync::Guarded<Table>::Guard;
  [[nodiscard]] Guard lock() { return table_.lock(); }

 private:
  sync::Guarded<Table> table_;
};

// One more hold on the project's watcher; the first one makes its entry
// with a new stop channel. Never fails.
void acquire_recall_watcher_hold(RecallWatchers& watchers, const std::string& project_path);

// Gives one hold back: the last one sends the stop value, removes the entry
// and closes its channel. A project without an entry changes nothing.
void release_recall_watcher_hold(RecallWatchers& watchers, const std::string& project_path);

// The holds on the project's watcher; 0 without an entry.
[[nodiscard]] std::size_t recall_watcher_holds(RecallWatchers& watchers, const std::string& project_path);

}  // namespace qz::agents
