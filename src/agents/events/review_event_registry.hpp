#pragma once
// The sessions that run an exclusive backend turn: a private review's
// reviewer session belongs to the backend, not to the user. While a session
// has an entry here, its agent events go to the entry's queue, which the
// review reads, instead of to the interface; the tool checks read the
// entry's snapshot and commits to confine the reviewer.
//
// Whoever registers a turn holds a ReviewEventCapability naming the entry by
// a random token, so only that holder removes exactly that entry; dropping
// an armed capability removes it (also after a fault left the registry's
// lock unusable). One registry per process, held by the application state.
// The lock is held for one map operation only; callable from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agents/events/session_event_channels.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/poison_mutex.hpp"

namespace qz::agents {

// Where the reviewer works and the exact commits it reviews.
struct ReviewTurnContext {
  std::string project_path;   // the repository whose worktree list holds the snapshot
  std::string snapshot_path;  // the detached checkout of the source commit
  std::string source_sha;
  std::string target_sha;
  std::string merge_base_sha;
};

struct ReviewTurnEntry {
  ReviewTurnContext context;
  std::shared_ptr<SessionEventQueue> events;
  std::shared_ptr<sync::AsyncMutex> turn_gate;  // one turn at a time
  std::string token;
};

class ReviewEventRegistry;

class ReviewEventCapability {
 public:
  ReviewEventCapability(ReviewEventCapability&& other) noexcept;
  ReviewEventCapability& operator=(ReviewEventCapability&&) = delete;
  ReviewEventCapability(const ReviewEventCapability&) = delete;
  ~ReviewEventCapability();

  [[nodiscard]] const std::string& session_id() const { return session_id_; }
  [[nodiscard]] const std::string& token() const { return token_; }
  [[nodiscard]] const std::shared_ptr<ReviewEventRegistry>& registry() const { return registry_; }
  // The review's end of the turn's event queue.
  [[nodiscard]] const std::shared_ptr<SessionEventQueue>& events() const { return events_; }
  [[nodiscard]] bool armed() const { return armed_; }
  // From here only an explicit release removes the entry.
  void disarm() { armed_ = false; }

 private:
  friend class ReviewEventRegistry;
  ReviewEventCapability(std::string session_id, std::shared_ptr<ReviewEventRegistry> registry,
                        std::shared_ptr<SessionEventQueue> events, std::string token);

  std::string session_id_;
  std::shared_ptr<ReviewEventRegistry> registry_;
  std::shared_ptr<SessionEventQueue> events_;
  std::string token_;
  bool armed_ = true;
};

class ReviewEventRegistry : public std::enable_shared_from_this<ReviewEventRegistry> {
 public:
  // Under the trimmed id: "Review session id cannot be empty", "Review event
  // registry is unavailable", "Review session {id} already has an exclusive
  // backend turn" (the existing entry untouched).
  Result<ReviewEventCapability, std::string> register_turn(std::string_view session_id, ReviewTurnContext context);
  // Removes the entry only when its token is `token`; true when it did.
  Result<bool, std::string> release(std::string_view session_id, std::string_view token);
  // A copy of the session's entry; "Review event registry is unavailable".
  Result<std::optional<ReviewTurnEntry>, std::string> find(std::string_view session_id);
  Result<bool, std::string> has_turn(std::string_view session_id);
  // Hands one agent event to the session's entry; true when it had one.
  // Goes on whatever an earlier holder of the lock left.
  bool publish(std::string_view session_id, json::Value event);
  // Removes the session's entry without a token (the close of a managed
  // session); goes on likewise.
  void remove_turn(std::string_view session_id);

 private:
  friend class ReviewEventCapability;
  void release_on_drop(const std::string& session_id, const std::string& token);

  PoisonMutex<std::unordered_map<std::string, ReviewTurnEntry>> entries_;
};

// Releases the capability's own entry; true disarms it, false (the entry is
// gone or another) and a failure leave it armed.
Result<bool, std::string> release_held_review_capability(ReviewEventCapability& capability);

}  // namespace qz::agents
