#pragma once
// What the session tables call when the first session of a project opens
// with recall on: a commit watcher for the project, on the runtime, reading
// the recall settings and the harvester's key as they are at its start, and
// stopping on the hold table's stop channel.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/sync/watch.hpp"
#include "recall/enricher/recall_model_client.hpp"
#include "settings/app_settings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

struct CommitWatcherServices {
  std::shared_ptr<storage::Database> database;
  std::shared_ptr<RecallModelClient> model;
  std::function<settings::AppSettings()> load_settings;
  std::chrono::milliseconds poll_interval{std::chrono::seconds(30)};
};

// The application's services: the main database, the shared provider
// client, the settings file and a look every 30 seconds.
[[nodiscard]] CommitWatcherServices default_commit_watcher_services(std::shared_ptr<storage::Database> database);

using CommitWatcherStarter = std::function<bool(const std::string& project_path, sync::Watch<bool>::Receiver stop)>;

// Starts one watcher task per call, detached on `runtime`, and answers true.
// A project whose `.recall` folder cannot be made gets no watcher
// ("[recall.watcher] vault open failed for …; harvester not started") and
// the answer false.
[[nodiscard]] CommitWatcherStarter make_commit_watcher_starter(boost::asio::any_io_executor runtime,
                                                               CommitWatcherServices services);

}  // namespace qz::recall
