#pragma once
// Settling the managed spawn reservation of an orchestration step's session
// whose start was rolled back: the reservation is released only once nothing
// of the session is left, so the run can reserve the id again.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/result.hpp"

namespace qz::agents {
struct AppState;
class OrchestrationSessionRegistry;
}  // namespace qz::agents

namespace qz::sessions {

// The session whose reservation a failed managed start settles, and the
// registry holding the reservation (none: AppState's orchestration registry).
struct ManagedSpawnContext {
  std::string session_id;
  std::shared_ptr<agents::OrchestrationSessionRegistry> spawns = {};
};

// Refuses, in this order: an id that is no UUID ("Orchestration sessionId
// must be a valid UUID"); the registry's refusals (already published, a
// private review capability); a durable `sessions` row of the id ("Session
// {id} still has a durable session row after pre-claim rollback", a failed
// read: its display text); the id still in the live session registry or
// the agent handle registry ("Session {id} still has live materialization
// after pre-claim rollback"). Otherwise the registry settles the
// reservation.
boost::asio::awaitable<Result<void, std::string>> publish_orchestration_spawn(agents::AppState& state,
                                                                              ManagedSpawnContext context);

}  // namespace qz::sessions
