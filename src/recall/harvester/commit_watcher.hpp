#pragma once
// The commit watcher of one project: while sessions hold the project, it
// looks at HEAD once per poll interval and hands a commit that is not the
// project's newest harvested one to the harvest. Only HEAD counts: commits
// covered by a newer one between two looks are never harvested, and the
// first look of a new watcher takes whatever HEAD is.
//
// The task ends when the stop value turns true or its channel closes; a
// look in progress (git, the database, the harvest) is never interrupted,
// and nothing is held between two looks. Log target
// quillarbor_lib::recall::harvester::git_watcher, messages "[recall.watcher] ...".

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/sync/watch.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

// Turns the project's HEAD commit (its full hash) into a harvest outcome:
// the label the watcher logs after the short hash ("created",
// "recurrence", "superseded", a skip reason, "duplicate"), or the display
// text of what failed.
using HeadCommitHarvest = std::function<boost::asio::awaitable<Result<std::string, std::string>>(std::string head)>;

struct CommitWatcher {
  std::string project_path;
  std::shared_ptr<storage::Database> database;
  std::chrono::milliseconds poll_interval{std::chrono::seconds(30)};
  // True (or a closed channel) ends the task.
  sync::Watch<bool>::Receiver stop;
  HeadCommitHarvest harvest;
};

struct WatcherTick {
  enum class Kind : std::uint8_t { kNoChange, kProcessed, kUnreadable };
  Kind kind = Kind::kNoChange;
  std::string head = {};
  // kProcessed: the outcome label; kUnreadable: why HEAD was not read.
  std::string text = {};
};

// HEAD's full hash, judged by git's exit status (a repository without
// commits prints "HEAD" and fails); nothing when git fails or prints only
// white space. Blocking.
[[nodiscard]] std::optional<std::string> read_head_commit(const std::filesystem::path& project_path);

// The commit of the project's newest harvest row that names one; nothing
// when there is none or the read fails. Blocking.
[[nodiscard]] std::optional<std::string> last_harvested_commit(storage::Database& database,
                                                              const std::string& project_path);

// HEAD and the newest harvested commit: kNoChange or kUnreadable, or a
// kProcessed tick without a label when HEAD is new. Blocking.
[[nodiscard]] WatcherTick look_at_head(const CommitWatcher& watcher);

// One look, and the harvest when HEAD is new. Fails with the harvest's
// error text.
boost::asio::awaitable<Result<WatcherTick, std::string>> run_watcher_tick(std::shared_ptr<const CommitWatcher> watcher);

// The task body: started once per project by the watcher registry.
boost::asio::awaitable<void> run_commit_watcher(CommitWatcher watcher);

}  // namespace qz::recall
