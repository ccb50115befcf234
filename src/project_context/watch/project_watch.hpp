#pragma once
// Between the file watcher and the project-context engine: turns one change
// notification of a watched workspace into a sorted batch of workspace-relative
// paths or into a request to rescan the whole workspace, and later checks that
// those relative paths still lie inside the workspace once links are resolved.
//
// The event handler runs on the watcher's notification thread and never blocks:
// a full changed-path channel becomes a rescan request. The inside-root check
// touches the file system and belongs on the blocking pool.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qz::project_context {

// Set by the event handler (plain stores), taken and cleared by the watcher
// task with an atomic exchange. Lives as long as the workspace's watcher scope.
struct ProjectWatchFlags {
  std::atomic<bool> rescan_needed{false};  // rescan everything instead of single paths
  std::atomic<bool> watcher_failed{false};  // drop the watcher and start a new one
};

// Workspace-relative paths with "/" between parts, byte-sorted, no duplicates.
struct ChangedPathBatch {
  std::vector<std::string> paths;
};

// The watcher reported a failure instead of an event.
struct WatchFailure {
  std::string message;
};

enum class WatchModifyKind { kAny, kData, kMetadata, kName, kOther };

struct WatchEvent {
  enum class Kind { kAny, kAccess, kCreate, kModify, kRemove, kOther };
  Kind kind = Kind::kAny;
  WatchModifyKind modify = WatchModifyKind::kAny;  // meaningful for kModify only
  std::vector<std::filesystem::path> paths;
};

using WatchNotification = std::variant<WatchFailure, WatchEvent>;

enum class TrySendOutcome { kSent, kFull, kClosed };

// Sending side of the bounded changed-path channel; `try_send` never waits.
class ChangedPathSender {
 public:
  virtual ~ChangedPathSender() = default;
  virtual TrySendOutcome try_send(ChangedPathBatch batch) = 0;
};

// What the event handler is set up with, next to the watcher.
struct ProjectWatchTarget {
  std::filesystem::path root;
  std::shared_ptr<ChangedPathSender> sender;
  std::shared_ptr<ProjectWatchFlags> flags;
};

// Most paths one event may name before it becomes a full rescan.
inline constexpr std::size_t kMaxPathsPerWatchEvent = 256;

// Extended-length Windows prefixes ("\\?\C:\", "\\?\UNC\") never reach us from
// inotify; Linux paths come back unchanged.
std::filesystem::path simplify_verbatim_path(const std::filesystem::path& path);

// The watcher's event handler, called on the watcher's own thread.
void handle_project_watch_event(const ProjectWatchTarget& target, const WatchNotification& notification);

// Keeps, in input order and unchanged, the relative texts whose nearest
// existing path still resolves inside the canonical root; drops empty texts,
// texts with ".", ".." or absolute parts, and texts that a link leads outside.
// Nothing at all when the root cannot be resolved or any text's check failed.
std::optional<std::vector<std::string>> retain_paths_inside_root(const std::filesystem::path& root,
                                                                      const std::vector<std::string>& relative_paths);

}  // namespace qz::project_context
