#pragma once
// A real main database for fixtures that need an AppState (which cannot
// exist without the main database), opened with its full schema as the
// application opens it: in a temporary folder of its own, or at a path the
// fixture already owns. A database that cannot be opened fails the test at
// set-up, as ScopedTempDir does when it cannot make its folder.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::testing {

// The main database at `path`; the fixture keeps the folder until the
// database is closed.
[[nodiscard]] inline std::shared_ptr<storage::Database> main_database_at(const std::filesystem::path& path) {
  auto opened = storage::open_main_database(path.string());
  if (!opened.has_value()) throw std::runtime_error("cannot open the main database: " + opened.error().display());
  return std::make_shared<storage::Database>(std::move(*opened));
}

namespace temporary_main_database_detail {

// The folders of the temporary databases not yet let go. A runtime shut down
// while one of its tasks was still in a blocking call is left in place with
// what its tasks hold, the database among them, so a test process can end
// with one still held: its folder is then removed at exit, whoever holds it.
class FoldersLeftAtExit {
 public:
  static FoldersLeftAtExit& instance() {
    static auto* folders = [] {
      auto* made = new FoldersLeftAtExit();  // never destroyed: a thread may let go during exit
      std::atexit([] { instance().remove_every_one(); });
      return made;
    }();
    return *folders;
  }
  void add(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.emplace(folder, ::getpid());
  }
  void erase(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.erase(folder);
  }

 private:
  void remove_every_one() {
    std::lock_guard lock(mutex_);
    for (const auto& [folder, owner] : folders_) {
      // A forked child that exits leaves its parent's folders alone.
      if (owner != ::getpid()) continue;
      std::error_code ignored;
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
      std::filesystem::remove_all(folder, ignored);
    }
  }
  std::mutex mutex_;
  std::map<std::filesystem::path, pid_t> folders_;
};

// Takes a folder off the list once it has been removed.
struct LeftAtExitEntry {
  std::filesystem::path folder;
  ~LeftAtExitEntry() {
    if (!folder.empty()) FoldersLeftAtExit::instance().erase(folder);
  }
};

}  // namespace temporary_main_database_detail

// A main database in a temporary folder that belongs to it: the folder goes
// when the last holder of the handle lets go, so a background task that still
// holds it never sees the file vanish, or at the latest when the process ends.
[[nodiscard]] inline std::shared_ptr<storage::Database> temporary_main_database() {
  using namespace temporary_main_database_detail;
  struct Owned {
    LeftAtExitEntry entry;  // declared first: taken off the list once the folder is gone
    ScopedTempDir dir;      // removed after the database closes
    std::optional<storage::Database> database;
  };
  auto owned = std::make_shared<Owned>();
  FoldersLeftAtExit::instance().add(owned->dir.path());
  owned->entry.folder = owned->dir.path();
  auto opened = storage::open_main_database((owned->dir.path() / "quillarbor.db").string());
  if (!opened.has_value()) throw std::runtime_error("cannot open the main database: " + opened.error().display());
  owned->database.emplace(std::move(*opened));
  return std::shared_ptr<storage::Database>(owned, &*owned->database);
}

}  // namespace qz::testing
