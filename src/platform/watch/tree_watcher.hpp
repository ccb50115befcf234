#pragma once
// Watching a directory tree for changes, on inotify.
//
// One inotify instance serves the whole process, read by one thread that
// dispatches by watch descriptor to every tree that watches the directory.
// Each directory of a tree gets its own watch; a directory that appears is
// watched first and then scanned, and its entries are reported as created,
// since whatever happened in it before its watch existed is otherwise lost.
// Directories the caller excludes are never watched. Access events are not
// asked for.
//
// Handlers run on the reader thread, one event at a time per tree, and must
// not block. Destroying a watcher removes its watches; once the destructor
// returns its handler is never called again.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::watch {

struct TreeEvent {
  enum class Kind {
    kCreate,       // IN_CREATE, IN_MOVED_TO
    kModify,       // IN_MODIFY, IN_CLOSE_WRITE, IN_ATTRIB
    kRemove,       // IN_DELETE, IN_MOVED_FROM
    kRootChanged,  // the root itself was deleted or moved
    kOverflow,     // the kernel queue overflowed: events were lost
    kBackendLost,  // no more events will come (watch limit, root's watch gone)
  };
  Kind kind = Kind::kModify;
  std::vector<std::filesystem::path> paths;  // absolute; empty for kOverflow and kBackendLost
  std::string message;                       // for kBackendLost
};

using TreeEventHandler = std::function<void(const TreeEvent&)>;
// True for a directory (its path relative to the root, "/"-separated) that is
// not to be watched.
using ExcludedDirectory = std::function<bool(std::string_view relative)>;

class TreeWatcher {
 public:
  virtual ~TreeWatcher() = default;
};

// Watches `root` and every directory below it that `excluded` lets through.
// Fails when the root cannot be watched (its text names the cause).
Result<std::unique_ptr<TreeWatcher>, std::string> watch_tree(const std::filesystem::path& root,
                                                             ExcludedDirectory excluded, TreeEventHandler handler);

// The number of directories the tree currently watches (for tests).
[[nodiscard]] std::size_t watched_directory_count(const TreeWatcher& watcher);

}  // namespace qz::watch
