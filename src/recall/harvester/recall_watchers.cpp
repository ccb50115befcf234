#include "recall/harvester/recall_watchers.hpp"

#include <optional>
#include <utility>

namespace qz::recall {

void acquire_recall_watcher_hold(RecallWatchers& watchers, const std::string& project_path) {
  std::optional<sync::Watch<bool>::Receiver> stop;
  const sync::Watch<bool>* channel = nullptr;
  {
    auto table = watchers.lock();
    if (auto found = table->find(project_path); found != table->end()) {
      ++found->second.holds;
      return;
    }
    auto made = table->emplace(project_path,
                               RecallWatcher{.stop = std::make_unique<sync::Watch<bool>>(false), .holds = 1});
    // Subscribed under the lock: a release before the task runs is still
    // seen by it as the stop value.
    channel = made.first->second.stop.get();
    stop.emplace(made.first->second.stop->subscribe());
  }
  auto start = watchers.starter();
  if (!start || start(project_path, std::move(*stop))) return;
  // No watcher runs for the entry: forget it (and the holds taken on it
  // meanwhile, whose releases then change nothing), unless a release has
  // already replaced it.
  auto table = watchers.lock();
  if (auto found = table->find(project_path); found != table->end() && found->second.stop.get() == channel) {
    table->erase(found);
  }
}

void release_recall_watcher_hold(RecallWatchers& watchers, const std::string& project_path) {
  std::unique_ptr<sync::Watch<bool>> closed;
  {
    auto table = watchers.lock();
    auto found = table->find(project_path);
    if (found == table->end()) return;
    if (found->second.holds > 1) {
      --found->second.holds;
      return;
    }
    closed = std::move(found->second.stop);
    table->erase(found);
  }
  // Outside the lock: a listener woken by the stop value must not find the
  // registry held.
  if (closed) closed->send(true);
}

std::size_t recall_watcher_holds(RecallWatchers& watchers, const std::string& project_path) {
  auto table = watchers.lock();
  auto found = table->find(project_path);
  return found == table->end() ? 0 : found->second.holds;
}

void RecallWatchers::hold(const std::string& project_path) { acquire_recall_watcher_hold(*this, project_path); }

void RecallWatchers::release(const std::string& project_path) { release_recall_watcher_hold(*this, project_path); }

}  // namespace qz::recall
