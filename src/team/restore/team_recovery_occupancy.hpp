#pragma once
// What a resumed run re-attaches to its members: their agents' own
// (native) multi-agent mode switched to what the run wants, all or nothing;
// which members are busy with a turn that survived, asked of each agent; the
// turn ledger made to agree with that (stale active turns interrupted, a
// recovery turn for each busy member); and the busy members installed as the
// run's occupied turn slots.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::agents {
class CodexMultiAgentSessions;
class LiveAgents;
}

namespace qz::storage {
class Database;
}

namespace qz::team {

struct NativeModeEntry {
  std::string session_id;
  bool enabled = false;
};
// Session id → its mode before the change; a session missing is off.
using NativeModes = std::map<std::string, bool, std::less<>>;

// The modes a session table records now, for the given sessions.
[[nodiscard]] NativeModes current_native_modes(agents::CodexMultiAgentSessions& multi_agent,
                                               const std::vector<std::string>& sessions);

// One switch at a time, in order; when one fails, the switched ones go back
// to their previous modes, newest first, and the session table is left as it
// was: "Team native multi-agent update failed: {failure}" (with ";
// process rollback failed for {notes}" when a switch back failed too).
boost::asio::awaitable<Result<void, std::string>> restore_native_multi_agent(
    agents::LiveAgents& live_agents, agents::CodexMultiAgentSessions& multi_agent, std::vector<NativeModeEntry> entries,
    NativeModes previous);

inline constexpr auto kRecoveryProbeLimit = std::chrono::seconds(10);

// The listed members whose agents report a turn in flight, ascending. Every
// probe runs at once, all cut off at `limit`: "Team member {id} has no
// process during recovery", "Team member {id} cannot prove recovery
// occupancy", "Could not reconstruct Team occupancy for {id}: {error}",
// "{id} idle check failed: timed out".
boost::asio::awaitable<Result<std::vector<std::string>, std::string>> reconstruct_team_occupancy(
    agents::LiveAgents& live_agents, std::vector<std::string> session_ids,
    std::chrono::steady_clock::duration limit = kRecoveryProbeLimit);

// Interrupts the active turns of members not busy, then writes an active
// recovery turn for each busy member at the run's epoch: "Active Team
// process {id} is absent from recovered run {run}", or the store's texts.
[[nodiscard]] Result<void, std::string> register_recovered_team_turns(storage::Database& database,
                                                                      const TeamRunState& run,
                                                                      const std::vector<std::string>& busy,
                                                                      std::uint64_t cancellation_epoch,
                                                                      std::int64_t now_ms);

// The busy members become the run's active root turns, unless they would
// take the lead's reserved slot or exceed the cap: "Recovered Team
// occupancy ({n}) exceeds global cap {cap} or consumes the lead reserve".
[[nodiscard]] Result<void, std::string> install_team_occupancy(TeamRunState& run, const std::vector<std::string>& busy);

// The run takes on a closed admission fence it finds durably: the larger
// epoch, a cancellation requested, automation halted, queued replies and
// notices dropped.
void hold_closed_team_admission(TeamRunState& run, std::uint64_t cancellation_epoch);

}  // namespace qz::team
