#pragma once
// LifecycleTransitions: the ids of the sessions whose lifecycle is being
// changed right now (start, close, pause, resume, handover, pin, prompt
// dispatch). A command takes a SessionLifecycleClaim before it changes a
// session and drops it when it is done; a second change of the same session
// is refused at once instead of waiting. Ids are compared byte for byte.
// Held by AppState, which also hands out this very table by its type among
// the managed state objects, so a reader can take it alone.
//
// Lock order: a leaf, held for one insertion or removal only, never across a
// wait. Poisoned for good when a holder fails inside it: later claims are
// refused and later releases leave their id behind (and log it).

#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/sync/poison_mutex.hpp"

namespace qz::agents {

class LifecycleTransitions {
 public:
  using Table = sync::PoisonMutex<std::set<std::string, std::less<>>>;
  [[nodiscard]] Table& table() { return table_; }

 private:
  Table table_;
};

// Proof that a lifecycle change of one session is in progress. Movable, not
// copyable; dropping it releases the claim. A plain value, so a coroutine may
// keep it across suspension points.
class SessionLifecycleClaim {
 public:
  SessionLifecycleClaim(SessionLifecycleClaim&& other) noexcept;
  SessionLifecycleClaim& operator=(SessionLifecycleClaim&&) = delete;
  SessionLifecycleClaim(const SessionLifecycleClaim&) = delete;
  SessionLifecycleClaim& operator=(const SessionLifecycleClaim&) = delete;
  ~SessionLifecycleClaim();

  [[nodiscard]] const std::string& session_id() const { return session_id_; }

 private:
  friend Result<SessionLifecycleClaim, std::string> begin_session_lifecycle_transition(
      LifecycleTransitions& registry, std::string_view session_id);
  SessionLifecycleClaim(std::string session_id, LifecycleTransitions& registry);

  std::string session_id_;
  LifecycleTransitions* registry_;  // null once moved from
};

// Takes the claim, or fails at once with "A lifecycle transition is already
// in progress for session {id}" (or "Session lifecycle lock poisoned: ...").
Result<SessionLifecycleClaim, std::string> begin_session_lifecycle_transition(LifecycleTransitions& registry,
                                                                              std::string_view session_id);

}  // namespace qz::agents
