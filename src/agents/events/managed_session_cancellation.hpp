#pragma once
// What the cancellation of an orchestration-managed session needs of the
// orchestration: its registry entry and private review binding, the run's
// effect fence, and the durable close, settlement and event steps. The
// session side (sessions/managed_session_cancel.hpp) owns the order of the
// steps and the process-absence proof; this interface only answers them.
//
// Until orchestration exists it knows no entries and no bindings, so a
// cancellation finds nothing to settle; the durable steps then answer
// "Orchestration store is unavailable" should anyone reach them. The
// orchestration puts in its own implementation; tests put in a double.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"

namespace qz::agents {

// The orchestration session registry's entry of a session, as read once.
struct ManagedSessionEntry {
  OrchestrationAgentSessionOwner owner;
  OrchestrationSessionPurpose purpose = OrchestrationSessionPurpose::kAgentTurn;
  bool published = false;
  // Held by whoever closes or cancels the session.
  std::shared_ptr<sync::AsyncMutex> close_authority;
  // Which registry entry this is: a later read of the same entry gives the
  // same identity, a replaced entry another one.
  std::shared_ptr<const void> identity;
};

// The review event registry's entry of a private review session.
struct PrivateReviewBinding {
  std::string repository_path;
  std::string review_worktree_path;
  std::shared_ptr<sync::AsyncMutex> cancellation_authority;
  // The review's event capability (opaque; compared by identity).
  std::shared_ptr<const void> event_capability;
};

// What releasing a cancelled review's dispatch intent found.
struct ReviewDispatchState {
  enum class Kind { kNoExecution, kNotDispatched, kDispatched };
  Kind kind = Kind::kNoExecution;
  std::string execution_id;
  OrchestrationAgentSessionOwner owner;  // of the execution, when there is one
};

// The settlement of a cancelled review (opaque beyond whether an execution
// was found).
struct ReviewSettlement {
  bool found_execution = false;
  std::shared_ptr<const void> record;
};

class ManagedSessionCancellation {
 public:
  virtual ~ManagedSessionCancellation() = default;

  // The session's registry entry; "Orchestration sessionId cannot be
  // empty", "Orchestration sessionId must be a valid UUID", "Orchestration
  // session registry is unavailable".
  virtual Result<std::optional<ManagedSessionEntry>, std::string> find_entry(const std::string& session_id);
  // The private review binding; "Review event registry is unavailable".
  virtual Result<std::optional<PrivateReviewBinding>, std::string> find_review_binding(const std::string& session_id);
  // Holds the run's effect fence for writing until the returned value is
  // dropped; "Orchestration effect fence runId cannot be empty", ...
  virtual boost::asio::awaitable<Result<std::shared_ptr<void>, std::string>> hold_effect_fence_for_writing(
      std::string run_id);
  // Atomically closes and settles an ordinary managed session.
  virtual boost::asio::awaitable<Result<void, std::string>> close_and_settle(std::string session_id,
                                                                             ManagedSessionEntry entry);

  // The private review steps, in the order the cancellation runs them.
  // Blocking (git or the orchestration database): run on the blocking pool.
  virtual Result<void, std::string> remove_review_worktree(const PrivateReviewBinding& binding);
  virtual Result<ReviewDispatchState, std::string> release_review_dispatch_intent(const std::string& session_id);
  virtual Result<void, std::string> complete_step_with_proof(const OrchestrationAgentSessionOwner& owner,
                                                             const std::string& diagnostic);
  virtual Result<ReviewSettlement, std::string> settle_managed_session(const std::string& session_id,
                                                                       const OrchestrationAgentSessionOwner& owner,
                                                                       const std::string& reason);
  // True when the pre-authorization marker was released.
  virtual Result<bool, std::string> close_managed_session_record(const std::string& session_id,
                                                                 const ReviewSettlement& settlement);
  // True when the registry still held exactly this capability.
  virtual Result<bool, std::string> publish_review_event(const std::string& session_id,
                                                         const PrivateReviewBinding& binding,
                                                         const ReviewSettlement& settlement);
  // Removes the entry if it is still `entry`, marks it retired and wakes its
  // waiters; true when it removed it.
  virtual Result<bool, std::string> retire_entry(const std::string& session_id, const ManagedSessionEntry& entry);
};

// Where AppState keeps the cancellation, handed out by this type (the slot
// itself): a reader finds the one installed now.
using ManagedSessionCancellationSlot = std::shared_ptr<ManagedSessionCancellation>;

}  // namespace qz::agents
