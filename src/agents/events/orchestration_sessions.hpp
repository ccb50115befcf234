#pragma once
// The orchestration's side of its managed agent sessions, as the agent-event
// path sees it: which sessions an orchestration step owns, and the durable
// terminalization of such a session's turn when its terminal event arrives.
//
// This base knows no managed sessions and terminalizes to no run events; the
// orchestration puts in its own registry at start-up, tests put in a double.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents {

struct AppState;

// What the agent-event emitter hands on about a managed session's terminal
// event; the orchestration alone reads it.
struct NativeTerminalAttestation {
  std::string session_id;
  json::Value event;
};

// What the managed policy says of one tool call of a session. An allowed
// call carries the holds that keep the session's turn and its run's state
// as they were decided until the reply is written (released when dropped),
// and the run's deadline (Unix ms) that the reply re-checks.
struct ManagedToolVerdict {
  enum class Kind { kNotManaged, kAllowed, kDenied, kError };
  Kind kind = Kind::kNotManaged;
  std::string text;  // the deny reason or the error
  std::optional<std::int64_t> deadline_ms;
  std::shared_ptr<void> holds;
};

class OrchestrationSessionRegistry {
 public:
  virtual ~OrchestrationSessionRegistry() = default;

  // True when an orchestration step owns the session.
  [[nodiscard]] virtual bool is_native_managed(std::string_view session_id) const;

  // The policy attestation of a managed Claude process: publishes the
  // verdict (no reason: passed) on the session's entry, or the error text
  // ("Session {id} is not owned by the orchestrator", a contradiction, ...).
  virtual Result<void, std::string> publish_policy_attestation(std::string_view session_id,
                                                               const std::optional<std::string>& reason);
  // Fails the session's running turn closed with `reason` and cancels the
  // session; true when a running turn was failed.
  virtual Result<bool, std::string> fail_managed_turn_closed(std::string_view session_id, std::string_view reason);
  // Reserves the session for its owner and purpose, in memory and durably,
  // and claims the reservation for the creation about to spawn it: the
  // registry's and the store's refusals; a refused claim settles the
  // reservation this call made. This base knows no orchestration:
  // "Session {id} has no orchestration ownership reservation". Blocking.
  virtual Result<void, std::string> reserve_managed_spawn(std::string_view session_id,
                                                          const OrchestrationAgentSessionOwner& owner,
                                                          OrchestrationSessionPurpose purpose);
  // The creation of a reserved session has brought its agent process up:
  // the reservation is claimed and published. Nothing reserved is nothing
  // to publish; a reservation whose teardown began (its run was cancelled,
  // or it was released) is refused with "Orchestration run was cancelled
  // before the session could be published".
  virtual Result<void, std::string> publish_managed_spawn(std::string_view session_id);
  // Decides a tool call of a session without asking the user; NotManaged
  // for a session no orchestration step owns.
  virtual boost::asio::awaitable<ManagedToolVerdict> check_managed_tool(AppState& state, std::string session_id,
                                                                        std::string tool_name,
                                                                        std::optional<json::Value> tool_input);
  // Starts the durable staging of a failed turn's policy rejection (the
  // published terminal and its unattested usage); the registry logs its own
  // failure ("Managed Claude policy rejection for {id} could not be durably
  // staged: {error}"). Nothing to stage by default.
  virtual void request_policy_rejection_staging(AppState& state, std::string_view session_id);
  // Removes the session's reservation when it belongs to this owner and
  // purpose. Refuses a reservation of another owner or purpose, one that
  // has acquired its durable workspace, or an unusable registry; nothing
  // reserved is nothing to release.
  virtual Result<void, std::string> release_reservation(std::string_view session_id,
                                                        const OrchestrationAgentSessionOwner& owner,
                                                        OrchestrationReleasableSessionPurpose purpose);

  // The registry's refusals before a managed spawn reservation is settled
  // after its start was rolled back: a reservation already published
  // ("Session {id} is already a published orchestration spawn") or one
  // holding a private review capability ("Session {id} private review
  // capability requires backend review cleanup"). Nothing reserved is
  // nothing to refuse.
  virtual Result<void, std::string> check_spawn_settleable(std::string_view session_id);
  // Settles (releases) the session's spawn reservation; nothing reserved is
  // nothing to settle.
  virtual Result<void, std::string> settle_spawn_reservation(std::string_view session_id);

  // The native attestation of one event of a session's dispatched writer
  // turn: the event is applied to the turn, and at the turn's end its
  // terminal is durably published. Answers the follow-up that must run
  // before the event may be delivered (the session's native
  // terminalization), nothing, or a failure text. This base attests
  // nothing. Blocking (the store) at a turn's end.
  virtual Result<std::optional<NativeTerminalAttestation>, std::string> attest_managed_turn_event(
      std::string_view session_id, const json::Value& event);
  // Where a held terminal event's delivery runs; none when nothing can run
  // it (then the event is not held).
  [[nodiscard]] virtual std::optional<boost::asio::any_io_executor> deferred_delivery_executor() const;

  // Durably records the owning step attempt's terminal state under the run's
  // effect fence and answers the run events this produced, in publishing
  // order (each the payload of one "orchestration-run-event"). An error
  // carries its display text.
  virtual boost::asio::awaitable<Result<std::vector<json::Value>, std::string>> terminalize_native_session(
      AppState& state, NativeTerminalAttestation attestation);
};

// Where AppState keeps the registry, handed out by this type (the slot
// itself, not what it held at start-up): a reader finds the registry that is
// installed now, the orchestration's own once its setup step has run.
using OrchestrationSessionSlot = std::shared_ptr<OrchestrationSessionRegistry>;

}  // namespace qz::agents
