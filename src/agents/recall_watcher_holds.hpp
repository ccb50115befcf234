#pragma once
// RecallWatcherHolds: what the session core asks of the recall feature about
// a project's commit watcher. A session start with recall switched on takes a
// hold for its project; the close of the session, a failed start and the
// clean-up of a closed session give it back. The recall code lives above the
// agents, so it installs its hold table in AppState at start-up; without one
// no hold is taken and no watcher runs.
//
// Neither call fails, blocks or awaits; the table's lock rules are in its
// own header (recall/harvester/recall_watchers.hpp).

#include <string>

namespace qz::agents {

class RecallWatcherHolds {
 public:
  virtual ~RecallWatcherHolds() = default;

  // One more hold on the project's watcher; the first one starts it.
  virtual void hold(const std::string& project_path) = 0;
  // Gives one hold back; the last one stops the watcher. A project without
  // a hold changes nothing.
  virtual void release(const std::string& project_path) = 0;
};

}  // namespace qz::agents
