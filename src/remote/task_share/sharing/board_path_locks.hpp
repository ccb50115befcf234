#pragma once
// One asynchronous lock per board path, held by a share creation from the
// read of the folder's binding to the install of the new one: a second call
// for the same folder then finds the first one's binding instead of creating
// a second cloud board. Entries stay for the process's life, one per folder
// shared from it.
//
// Lock order: the table's mutex is a leaf, held for one look-up; the path
// lock itself is taken before anything else of a creation and held across
// its cloud requests (it guards no data, only the order of two creations).

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/sync/async_mutex.hpp"

namespace qz::remote {

class BoardPathLocks {
 public:
  [[nodiscard]] std::shared_ptr<sync::AsyncMutex> lock_for(const std::string& board_path);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<sync::AsyncMutex>> locks_;
};

}  // namespace qz::remote
