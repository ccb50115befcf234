// The registry's side of a managed turn's events and its end: attestation,
// publication, the native terminalization that follows and the staging of a
// policy rejection (session_registry.hpp).

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "orchestration/managed/native_terminal.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "orchestration/managed/terminal_publication.hpp"
#include "orchestration/managed/turn_events.hpp"

namespace qz::orchestration::managed {
namespace {

constexpr std::string_view kManagedLogTarget = "quillarbor_lib::orchestration::managed";

// `registry` keeps the registry of `context` alive for the task's life.
boost::asio::awaitable<void> stage_policy_rejection(
    [[maybe_unused]] std::shared_ptr<agents::OrchestrationSessionRegistry> registry, NativeTerminalContext context,
    std::string session_id) {
  // Nobody awaits this detached task, so a failure can only be logged and the returned events are
  // dropped. The false leaves out the accounting step.
  auto staged = co_await settle_native_terminal(context, session_id, false);
  if (!staged.has_value()) {
    QZ_LOG_ERROR(kManagedLogTarget, "Managed Claude policy rejection for {} could not be durably staged: {}",
                 session_id, staged.error());
  }
}

}  // namespace

// Feeds one event into the turn's state and, when the event ends the turn, publishes the terminal.
// The answer is empty for a session that is not a live agent turn, for an event that does not end
// the turn and when there was nothing to publish; otherwise it is the attestation that
// terminalize_native_session takes.
Result<std::optional<agents::NativeTerminalAttestation>, std::string> ManagedSessionRegistry::attest_managed_turn_event(
    std::string_view session_id, const json::Value& event) {
  using FollowUp = std::optional<agents::NativeTerminalAttestation>;
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const EntryHandle entry, find(id));
  if (!entry || entry->purpose != OrchestrationSessionPurpose::kAgentTurn) return FollowUp();
  bool recorded = false;
  {
    auto turn = entry->turn_state.lock();
    if (!turn) return fail(std::string(kTurnStateUnavailable));
    TurnState& state = **turn;
    // Events that arrive before dispatch or after a terminal leave the state alone, so the first
    // terminal stands. A second turn-end event therefore records nothing and wakes nobody, yet
    // still reaches the publication below.
    if (state.turn_dispatched && !state.has_terminal()) {
      apply_turn_event(state, event, entry->teardown_requested.load());
      recorded = state.has_terminal();
    }
  }
  // Waiters are woken only after the block above has released the turn state, so they do not wake
  // up just to find it still locked here.
  if (recorded) entry->turn_waiters.notify_waiters();
  if (!is_turn_end_event(event)) return FollowUp();
  if (!database_) return fail(std::string("Orchestration store is unavailable"));
  // Runs on the calling thread, unlike the same call in settle_native_terminal, so the caller must
  // be able to bear blocking database work.
  QZ_TRY(const ManagedTerminalOutcome outcome, publish_managed_terminal(*this, *database_, id));
  if (std::holds_alternative<NothingToPublish>(outcome)) return FollowUp();
  return FollowUp(agents::NativeTerminalAttestation{id, event});
}

std::optional<boost::asio::any_io_executor> ManagedSessionRegistry::deferred_delivery_executor() const {
  return executor_;
}

boost::asio::awaitable<Result<std::vector<json::Value>, std::string>>
ManagedSessionRegistry::terminalize_native_session(agents::AppState&, agents::NativeTerminalAttestation attestation) {
  // The lifecycle pointer is null until attach has bound the registry, and settling needs it for
  // the run's effect fence.
  if (lifecycle_ == nullptr) co_return fail(std::string("Orchestration run lifecycle is unavailable"));
  // A named context, never a braced temporary inside the co_await: g++ 12
  // destroys such an aggregate temporary twice, releasing the database's
  // shared pointer once too often.
  NativeTerminalContext context{*this, *lifecycle_, database_};
  // The true asks for the accounting too; the events come back as JSON in the order they were
  // appended.
  QZ_CO_TRY(auto events, co_await settle_native_terminal(std::move(context), std::move(attestation.session_id), true));
  std::vector<json::Value> payloads;
  payloads.reserve(events.size());
  for (const OrchestrationEvent& event : events) payloads.push_back(json::encode(event));
  co_return payloads;
}

// Returns without waiting for the staging. When the executor or the lifecycle registry is missing,
// the request is logged and dropped, and the caller is not told.
void ManagedSessionRegistry::request_policy_rejection_staging(agents::AppState&, std::string_view session_id) {
  if (!executor_ || lifecycle_ == nullptr) {
    QZ_LOG_ERROR(kManagedLogTarget, "Managed Claude policy rejection for {} could not be durably staged: {}",
                 session_id, "the orchestration task runtime is unavailable");
    return;
  }
  // The context holds only a reference to this registry, so the shared pointer passed beside it is
  // what keeps the registry alive while the task runs. That needs a registry owned by a shared
  // pointer, as install_managed_sessions creates it. The id is copied because the view may end
  // before the task does.
  rt::spawn_detached(*executor_, stage_policy_rejection(weak_from_this().lock(), {*this, *lifecycle_, database_},
                                                        std::string(session_id)));
}

}  // namespace qz::orchestration::managed
