/*
 * Answers cancellation calls as though there were no orchestration store behind them. The two
 * lookups succeed with nothing found and the fence succeeds with a null handle, while the steps
 * that would settle, close, publish or retire something fail with one shared message. No state is
 * kept between calls, so their order does not affect the answers.
 */
#include "agents/events/managed_session_cancellation.hpp"

namespace qz::agents {
namespace {

std::string orchestration_store_unavailable() { return "Orchestration store is unavailable"; }

}  // namespace

// Success with an empty optional means no entry was found, which callers must tell apart from an
// error. The id is still validated: "" gets its own message before the parser runs.
Result<std::optional<ManagedSessionEntry>, std::string> ManagedSessionCancellation::find_entry(
    const std::string& session_id) {
  if (session_id.empty()) return fail(std::string("Orchestration sessionId cannot be empty"));
  QZ_TRY_VOID(parse_orchestration_session_id(session_id));
  return std::optional<ManagedSessionEntry>();
}

// Ignores the id, so even an empty one yields a successful "no binding" and not an error.
Result<std::optional<PrivateReviewBinding>, std::string> ManagedSessionCancellation::find_review_binding(
    const std::string&) {
  return std::optional<PrivateReviewBinding>();
}

// Takes the run id by value so the coroutine frame owns it, even if the caller's string is gone
// before the body runs.
boost::asio::awaitable<Result<std::shared_ptr<void>, std::string>>
ManagedSessionCancellation::hold_effect_fence_for_writing(std::string run_id) {
  if (run_id.empty()) co_return fail(std::string("Orchestration effect fence runId cannot be empty"));
  // A null pointer inside a successful result: nothing is held, so callers must check the result
  // and not the pointer.
  co_return std::shared_ptr<void>();
}

// The failure arrives when the coroutine is awaited, not from the call itself.
boost::asio::awaitable<Result<void, std::string>> ManagedSessionCancellation::close_and_settle(std::string,
                                                                                               ManagedSessionEntry) {
  co_return fail(orchestration_store_unavailable());
}

Result<void, std::string> ManagedSessionCancellation::remove_review_worktree(const PrivateReviewBinding&) {
  return fail(orchestration_store_unavailable());
}

Result<ReviewDispatchState, std::string> ManagedSessionCancellation::release_review_dispatch_intent(
    const std::string&) {
  return fail(orchestration_store_unavailable());
}

Result<void, std::string> ManagedSessionCancellation::complete_step_with_proof(const OrchestrationAgentSessionOwner&,
                                                                               const std::string&) {
  return fail(orchestration_store_unavailable());
}

Result<ReviewSettlement, std::string> ManagedSessionCancellation::settle_managed_session(
    const std::string&, const OrchestrationAgentSessionOwner&, const std::string&) {
  return fail(orchestration_store_unavailable());
}

// Fails instead of returning false, so a caller can tell a missing store from a negative answer.
Result<bool, std::string> ManagedSessionCancellation::close_managed_session_record(const std::string&,
                                                                                   const ReviewSettlement&) {
  return fail(orchestration_store_unavailable());
}

Result<bool, std::string> ManagedSessionCancellation::publish_review_event(const std::string&,
                                                                           const PrivateReviewBinding&,
                                                                           const ReviewSettlement&) {
  return fail(orchestration_store_unavailable());
}

Result<bool, std::string> ManagedSessionCancellation::retire_entry(const std::string&, const ManagedSessionEntry&) {
  return fail(orchestration_store_unavailable());
}

}  // namespace qz::agents
