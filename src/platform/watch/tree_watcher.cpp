/*
 * Reports changes in directory trees through a single inotify instance. watch_tree builds a
 * TreeState, registers the root and its subdirectories with InotifyHub and returns a watcher whose
 * destructor undoes this. The hub's detached thread reads events, finds the owning trees by watch
 * descriptor and calls their handlers; directories that appear later are added from that same
 * thread. The hub's mutex guards the watch maps and is released before handlers run, while each
 * tree's call_mutex keeps its handler from running once its watcher is gone.
 */
#include "platform/watch/tree_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/fs/unique_fd.hpp"

namespace qz::watch {

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make the kernel refuse a path that is a file or a symbolic link,
// the root included, so links cannot lead a tree outside itself or into a loop.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                                     IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// What one tree shares with the reader thread.
struct TreeState {
  std::filesystem::path root;
  ExcludedDirectory excluded;
  TreeEventHandler handler;
  // Held while the handler runs and when the tree is destroyed.
  std::mutex call_mutex;
  // Read and cleared under call_mutex. Once it is false, an event the reader thread has already
  // picked up is dropped instead of reaching the handler.
  bool alive = true;
  int root_wd = -1;
  // Set just before kBackendLost is sent, so a tree receives that event at most once.
  bool lost = false;

  // The lock stays held while the handler runs, so a handler must not destroy its own watcher: the
  // destructor takes the same lock.
  void deliver(const TreeEvent& event) {
    std::lock_guard lock(call_mutex);
    if (alive) handler(event);
  }
};

// The process's one inotify instance and its reader thread.
class InotifyHub {
 public:
  static InotifyHub& instance() {
    // Never deleted, because the detached reader thread goes on using the object until the process
    // ends.
    static InotifyHub* const kHub = new InotifyHub();  // lives as long as the process
    return *kHub;
  }

  [[nodiscard]] bool ready() const { return fd_.is_valid(); }
  [[nodiscard]] const std::string& failure() const { return failure_; }

  // Adds a watch on `dir` (relative path `relative` in the tree) for the tree;
  // the errno of a failure, else 0.
  int add(const std::shared_ptr<TreeState>& tree, const std::filesystem::path& dir, const std::string& relative) {
    const int wd = ::inotify_add_watch(fd_.get(), dir.c_str(), kWatchMask);
    if (wd < 0) return errno;
    std::lock_guard lock(mutex_);
    // The kernel returns the same descriptor for a directory this instance already watches, so
    // trees that overlap share an entry. With trees on /a and /a/b, the descriptor of /a/b has two
    // owners, one with the relative path "b" and one with an empty path.
    auto& owners = watches_[wd];
    owners[tree.get()] = Owner{tree, relative};
    if (relative.empty()) tree->root_wd = wd;
    trees_[tree.get()].insert(wd);
    return 0;
  }

  // Takes the tree out of each of its watches, but gives a descriptor back to the kernel only when
  // no other tree owns it. A tree that was never added is ignored.
  void remove_tree(TreeState* tree) {
    std::vector<int> freed;
    {
      std::lock_guard lock(mutex_);
      auto it = trees_.find(tree);
      if (it == trees_.end()) return;
      for (int wd : it->second) {
        auto watch = watches_.find(wd);
        if (watch == watches_.end()) continue;
        watch->second.erase(tree);
        if (watch->second.empty()) {
          watches_.erase(watch);
          // With the entry gone from watches_, the IN_IGNORED event that the kernel sends for the
          // removal ends at dispatch's lookup and is not taken for a lost root.
          freed.push_back(wd);
        }
      }
      trees_.erase(it);
    }
    for (int wd : freed) (void)::inotify_rm_watch(fd_.get(), wd);
  }

  // Drops the tree's watches of `relative` and everything below it.
  void remove_subtree(TreeState* tree, const std::string& relative) {
    std::vector<int> freed;
    {
      std::lock_guard lock(mutex_);
      auto it = trees_.find(tree);
      if (it == trees_.end()) return;
      for (auto wd_it = it->second.begin(); wd_it != it->second.end();) {
        auto watch = watches_.find(*wd_it);
        bool below = false;
        if (watch != watches_.end()) {
          if (auto owner = watch->second.find(tree); owner != watch->second.end()) {
            const std::string& path = owner->second.relative;
            // The added slash keeps siblings with the same prefix: for "src" this matches "src"
            // and "src/core", but not "src2".
            below = path == relative || path.starts_with(relative + "/");
            if (below) watch->second.erase(owner);
          }
          if (below && watch->second.empty()) {
            watches_.erase(watch);
            freed.push_back(*wd_it);
          }
        }
        wd_it = below ? it->second.erase(wd_it) : std::next(wd_it);
      }
    }
    for (int wd : freed) (void)::inotify_rm_watch(fd_.get(), wd);
  }

  std::size_t count(TreeState* tree) {
    std::lock_guard lock(mutex_);
    auto it = trees_.find(tree);
    return it == trees_.end() ? 0 : it->second.size();
  }

 private:
  // The hub refers to trees weakly, so its maps do not keep one alive; dispatch takes a strong
  // reference for as long as it handles an event.
  struct Owner {
    std::weak_ptr<TreeState> tree;
    std::string relative;  // of the watched directory; empty for the root
  };

  InotifyHub() {
    fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // A failure here lasts for the whole process: no reader thread starts, and every later
    // watch_tree returns the stored message.
    if (!fd_) {
      failure_ = std::string("inotify unavailable: ") + std::strerror(errno);
      return;
    }
    std::thread([this] { read_loop(); }).detach();
  }

  void read_loop() {
    // Aligned because the event records are read in place from the buffer.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd readable{fd_.get(), POLLIN, 0};
      if (::poll(&readable, 1, -1) < 0 && errno != EINTR) return;
      for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        // The descriptor is non-blocking, so a drained queue makes read return -1 and control goes
        // back to poll.
        if (got <= 0) break;
        for (ssize_t offset = 0; offset < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          dispatch(*event);
          // Records vary in size, as len counts the name with its padding: a 16-byte header with
          // len 32 puts the next record 48 bytes further on.
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    }
  }

  void dispatch(const inotify_event& event);
  void watch_new_directory(const std::shared_ptr<TreeState>& tree, const std::filesystem::path& dir,
                           const std::string& relative);

  fs::UniqueFd fd_;
  std::string failure_;
  std::mutex mutex_;
  // The owners of each descriptor. trees_ is the reverse index, which spares a search through all
  // watches when one tree goes; both change under mutex_ and must stay in step.
  std::map<int, std::map<TreeState*, Owner>> watches_;
  std::map<TreeState*, std::set<int>> trees_;
};

std::string join_relative(const std::string& parent, std::string_view name) {
  return parent.empty() ? std::string(name) : parent + "/" + std::string(name);
}

int watch_recursively(InotifyHub& hub, const std::shared_ptr<TreeState>& tree, const std::filesystem::path& dir,
                      const std::string& relative, std::vector<std::filesystem::path>* found);

// Watches the directories below `dir`; the paths of everything found there
// are added to `found` when given. The errno of a failure that ends all
// watching (the watch limit), else 0.
int watch_children(InotifyHub& hub, const std::shared_ptr<TreeState>& tree, const std::filesystem::path& dir,
                   const std::string& relative, std::vector<std::filesystem::path>* found) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A directory that cannot be opened counts as having nothing below it, so the walk goes on with
  // its siblings.
  if (dir_fd < 0) return 0;
  DIR* listing = ::fdopendir(dir_fd);
  if (listing == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  // Subdirectories are collected first and visited after the listing is closed, so a deep tree
  // does not hold one open descriptor per level.
  std::vector<std::pair<std::filesystem::path, std::string>> subdirs;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::filesystem::path path = dir / std::string(name);
    if (found != nullptr) found->push_back(path);
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems do not fill in d_type. The fallback does not follow links, so a link to a
    // directory is not entered here either.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_dir = ::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    if (!is_dir) continue;
    std::string child = join_relative(relative, name);
    // An excluded directory is already in `found` by now; only the watch on it and the descent
    // into it are skipped.
    if (tree->excluded && tree->excluded(child)) continue;
    subdirs.emplace_back(path, std::move(child));
  }
  ::closedir(listing);
  for (const auto& [path, child] : subdirs) {
    if (const int error = watch_recursively(hub, tree, path, child, found); error != 0) return error;
  }
  return 0;
}

// Watches `dir` itself, then what lies below it.
int watch_recursively(InotifyHub& hub, const std::shared_ptr<TreeState>& tree, const std::filesystem::path& dir,
                      const std::string& relative, std::vector<std::filesystem::path>* found) {
  if (const int error = hub.add(tree, dir, relative); error != 0) {
    // These errors mean that a resource has run out and would hit the remaining directories too,
    // so they end the walk. Other errors concern this directory alone.
    if (error == ENOSPC || error == EMFILE || error == ENOMEM) return error;
    return 0;  // gone already, or not a directory any more: nothing to watch
  }
  return watch_children(hub, tree, dir, relative, found);
}

void InotifyHub::watch_new_directory(const std::shared_ptr<TreeState>& tree, const std::filesystem::path& dir,
                                     const std::string& relative) {
  std::vector<std::filesystem::path> found;
  const int error = watch_recursively(*this, tree, dir, relative, &found);
  // Entries found before a failure are still delivered, ahead of kBackendLost. One created between
  // the watch and the scan can show up here and again in its own kCreate, so handlers must accept
  // duplicates.
  if (!found.empty()) tree->deliver(TreeEvent{TreeEvent::Kind::kCreate, std::move(found), {}});
  if (error != 0 && !tree->lost) {
    tree->lost = true;
    tree->deliver(TreeEvent{TreeEvent::Kind::kBackendLost, {}, std::string("cannot watch ") + dir.string() + ": " +
                                                                  std::strerror(error)});
  }
}

void InotifyHub::dispatch(const inotify_event& event) {
  // An overflow belongs to no single watch, so every tree has to be told that events are missing.
  if (event.mask & IN_Q_OVERFLOW) {
    std::vector<std::shared_ptr<TreeState>> all;
    {
      std::lock_guard lock(mutex_);
      for (auto& [wd, owners] : watches_) {
        for (auto& [key, owner] : owners) {
          if (auto tree = owner.tree.lock()) all.push_back(std::move(tree));
        }
      }
    }
    // A tree is listed once for each directory it watches: one with 40 directories appears 40
    // times in `all` but gets a single kOverflow.
    std::set<TreeState*> told;
    for (auto& tree : all) {
      if (told.insert(tree.get()).second) tree->deliver(TreeEvent{TreeEvent::Kind::kOverflow, {}, {}});
    }
    return;
  }
  // The owners are copied out with strong references so that the lock can be released:
  // remove_subtree and the adding of new watches take mutex_ again, and the trees must outlive
  // their handler calls.
  std::vector<std::pair<std::shared_ptr<TreeState>, std::string>> owners;
  {
    std::lock_guard lock(mutex_);
    auto it = watches_.find(event.wd);
    if (it == watches_.end()) return;
    for (auto& [key, owner] : it->second) {
      if (auto tree = owner.tree.lock()) owners.emplace_back(std::move(tree), owner.relative);
    }
    // The kernel has already dropped this watch, for instance because the directory was deleted,
    // so the descriptor is forgotten in both maps without a call to inotify_rm_watch.
    if (event.mask & IN_IGNORED) {
      for (auto& [tree, relative] : owners) {
        if (auto found = trees_.find(tree.get()); found != trees_.end()) found->second.erase(event.wd);
      }
      watches_.erase(it);
    }
  }
  const std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
  for (auto& [tree, relative] : owners) {
    const bool is_root = relative.empty();
    const std::filesystem::path dir = is_root ? tree->root : tree->root / relative;
    if (event.mask & IN_IGNORED) {
      if (is_root && !tree->lost) {
        tree->lost = true;
        tree->deliver(TreeEvent{TreeEvent::Kind::kBackendLost, {}, "the root's watch was removed"});
      }
      continue;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // A subdirectory's own end is reported by its parent as well.
      if (is_root) tree->deliver(TreeEvent{TreeEvent::Kind::kRootChanged, {tree->root}, {}});
      continue;
    }
    // An event without a name concerns the watched directory itself, such as a change of its
    // attributes, and is not reported from here.
    if (name.empty()) continue;
    const std::filesystem::path path = dir / std::string(name);
    const std::string child = join_relative(relative, name);
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      // The directory is reported before its contents are scanned, so a handler hears of the
      // parent first.
      tree->deliver(TreeEvent{TreeEvent::Kind::kCreate, {path}, {}});
      if ((event.mask & IN_ISDIR) && !(tree->excluded && tree->excluded(child))) watch_new_directory(tree, path, child);
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
      // A watch follows a moved directory, and its stored relative path would then yield wrong
      // event paths. Renaming "a" to "b" drops the watches of "a" here, and the IN_MOVED_TO that
      // follows adds them again under "b". A deleted directory needs no such step, as its watches
      // end with IN_IGNORED.
      if ((event.mask & IN_ISDIR) && (event.mask & IN_MOVED_FROM)) remove_subtree(tree.get(), child);
      tree->deliver(TreeEvent{TreeEvent::Kind::kRemove, {path}, {}});
    } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      tree->deliver(TreeEvent{TreeEvent::Kind::kModify, {path}, {}});
    }
  }
}

class InotifyTreeWatcher final : public TreeWatcher {
 public:
  explicit InotifyTreeWatcher(std::shared_ptr<TreeState> state) : state_(std::move(state)) {}
  ~InotifyTreeWatcher() override {
    InotifyHub::instance().remove_tree(state_.get());
    // The reader thread may have picked up this tree before its watches were removed. Taking the
    // lock waits for a running handler, and clearing `alive` stops any later call.
    std::lock_guard lock(state_->call_mutex);
    state_->alive = false;
  }
  [[nodiscard]] TreeState* state() const { return state_.get(); }

 private:
  std::shared_ptr<TreeState> state_;
};

}  // namespace

Result<std::unique_ptr<TreeWatcher>, std::string> watch_tree(const std::filesystem::path& root,
                                                             ExcludedDirectory excluded, TreeEventHandler handler) {
  InotifyHub& hub = InotifyHub::instance();
  if (!hub.ready()) return fail(hub.failure());
  auto state = std::make_shared<TreeState>();
  state->root = root;
  state->excluded = std::move(excluded);
  state->handler = std::move(handler);
  // Created before the first watch is added, so that each failure below destroys it and thereby
  // removes the watches made so far.
  auto watcher = std::make_unique<InotifyTreeWatcher>(state);
  if (const int error = hub.add(state, root, ""); error != 0) {
    return fail(std::string("cannot watch ") + root.string() + ": " + std::strerror(error));
  }
  // The entries already there are the caller's to list; only the watches are made here.
  if (const int error = watch_children(hub, state, root, "", nullptr); error != 0) {
    return fail(std::string("cannot watch every folder of ") + root.string() + ": " + std::strerror(error));
  }
  return std::unique_ptr<TreeWatcher>(std::move(watcher));
}

std::size_t watched_directory_count(const TreeWatcher& watcher) {
  // A TreeWatcher of any other kind has no watches in the hub and counts as zero.
  const auto* inotify = dynamic_cast<const InotifyTreeWatcher*>(&watcher);
  return inotify == nullptr ? 0 : InotifyHub::instance().count(inotify->state());
}

}  // namespace qz::watch
