/*
 * Answers as a registry that owns no session: a method either refuses or succeeds with nothing
 * done. The refusals belong to calls that presuppose ownership, namely attesting a policy, failing
 * a turn and reserving a spawn. The others give an empty success, so an ordinary session passes
 * through them unchanged. No state is kept or read, and the two coroutines finish without awaiting
 * anything.
 */
#include "agents/events/orchestration_sessions.hpp"

namespace qz::agents {

bool OrchestrationSessionRegistry::is_native_managed(std::string_view) const { return false; }

Result<void, std::string> OrchestrationSessionRegistry::publish_policy_attestation(std::string_view session_id,
                                                                                 const std::optional<std::string>&) {
  return fail("Session " + std::string(session_id) + " is not owned by the orchestrator");
}

Result<bool, std::string> OrchestrationSessionRegistry::fail_managed_turn_closed(std::string_view session_id,
                                                                                 std::string_view) {
  return fail("Session " + std::string(session_id) + " is not owned by the orchestrator");
}

Result<void, std::string> OrchestrationSessionRegistry::reserve_managed_spawn(std::string_view session_id,
                                                                             const OrchestrationAgentSessionOwner&,
                                                                             OrchestrationSessionPurpose) {
  // Success here would promise a reservation that this base never records, and the publish,
  // release and settle steps below would then succeed with nothing behind them.
  return fail("Session " + std::string(session_id) + " has no orchestration ownership reservation");
}

Result<void, std::string> OrchestrationSessionRegistry::publish_managed_spawn(std::string_view) { return {}; }

boost::asio::awaitable<ManagedToolVerdict> OrchestrationSessionRegistry::check_managed_tool(AppState&, std::string,
                                                                                         std::string,
                                                                                         std::optional<json::Value>) {
  // A default verdict is kNotManaged with no deadline and no holds, so it neither allows nor
  // denies the call.
  co_return ManagedToolVerdict{};
}

void OrchestrationSessionRegistry::request_policy_rejection_staging(AppState&, std::string_view) {}

Result<void, std::string> OrchestrationSessionRegistry::release_reservation(std::string_view,
                                                                           const OrchestrationAgentSessionOwner&,
                                                                           OrchestrationReleasableSessionPurpose) {
  return {};
}

Result<void, std::string> OrchestrationSessionRegistry::check_spawn_settleable(std::string_view) { return {}; }

Result<void, std::string> OrchestrationSessionRegistry::settle_spawn_reservation(std::string_view) { return {}; }

Result<std::optional<NativeTerminalAttestation>, std::string> OrchestrationSessionRegistry::attest_managed_turn_event(
    std::string_view, const json::Value&) {
  // An empty optional inside a successful Result, distinct from a failure text: no terminalization
  // is due before the event is delivered.
  return std::optional<NativeTerminalAttestation>();
}

std::optional<boost::asio::any_io_executor> OrchestrationSessionRegistry::deferred_delivery_executor() const {
  return std::nullopt;
}

boost::asio::awaitable<Result<std::vector<json::Value>, std::string>> OrchestrationSessionRegistry::terminalize_native_session(
    AppState&, NativeTerminalAttestation) {
  // An empty list is a success that leaves no run events to publish.
  co_return std::vector<json::Value>{};
}

}  // namespace qz::agents
