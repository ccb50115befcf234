#pragma once
// MessageLocks: one asynchronous lock per session, held by send_message for
// the whole dispatch of one prompt, so that two prompts to one session are
// sent one after the other while other sessions go on. Each lock is shared:
// the table keeps one reference and every caller another. The close of a
// session removes its entry (both run under the session's lifecycle claim,
// so no prompt is being dispatched then); otherwise the table would grow by
// one entry per session for the whole run.
//
// Lock order: a leaf, held for one look-up, insertion or removal. Poisoned
// for good when a holder fails inside it.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/poison_mutex.hpp"

namespace qz::agents {

class MessageLocks {
 public:
  using Table = sync::PoisonMutex<std::unordered_map<std::string, std::shared_ptr<sync::AsyncMutex>>>;
  [[nodiscard]] Table& table() { return table_; }

 private:
  Table table_;
};

// The session's lock, made on first use; "Session message lock registry
// poisoned: ..." when the table is poisoned.
Result<std::shared_ptr<sync::AsyncMutex>, std::string> session_message_lock(MessageLocks& locks,
                                                                             std::string_view session_id);

// Drops the session's entry (holders keep their reference). A poisoned table
// is left alone.
void forget_session_message_lock(MessageLocks& locks, std::string_view session_id);

}  // namespace qz::agents
