#pragma once
// ChangelogCaptureLocks: one asynchronous lock per session, held for the
// whole blocking work of one changelog capture, so that a session's turns are
// numbered and checked for repeats one after the other while other sessions
// capture in parallel. Entries are made on first use and kept for the life of
// the process; each lock is shared between the table and its callers.
//
// Lock order: a leaf, held for one look-up or insertion only, never while a
// session's lock is awaited. Poisoned for good when a holder fails inside it.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/poison_mutex.hpp"

namespace qz::changelog {

class ChangelogCaptureLocks {
 public:
  using Table = sync::PoisonMutex<std::unordered_map<std::string, std::shared_ptr<sync::AsyncMutex>>>;
  [[nodiscard]] Table& table() { return table_; }

 private:
  Table table_;
};

// The session's capture lock, made on first use; "Changelog capture lock
// poisoned" when the table is poisoned.
Result<std::shared_ptr<sync::AsyncMutex>, std::string> changelog_capture_lock(ChangelogCaptureLocks& locks,
                                                                              std::string_view session_id);

}  // namespace qz::changelog
