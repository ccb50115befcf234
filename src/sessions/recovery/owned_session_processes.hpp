#pragma once
// The agent processes that the durable process-ownership records still
// attribute to a session, and the ending of such leftovers.
//
// The listing holds the store's registry lock while it lists and reads the
// records, so a record half-published by the spawner is never seen. A record
// counts when its kind is an agent session (Claude Code, Codex, OpenCode
// orchestration or session, Grok), it names exactly this session, and its
// child is still the recorded process (pid and birth identity). Blocking.

#include <cstdint>
#include <string_view>
#include <vector>

#include "agents/process/ownership_record.hpp"
#include "agents/process/ownership_store.hpp"

namespace qz::sessions {

// Ascending by pid, one record per pid. InvalidSessionId for an id that is
// blank, longer than 256 bytes or holds control characters; the store's
// resolution, folder and listing errors; a record that vanished or is
// invalid is passed over, any other read failure ends the listing.
agents::OwnershipResult<std::vector<agents::PersistedProcessRecord>> list_owned_session_processes(
    std::string_view session_id);

// The pids of the listing.
agents::OwnershipResult<std::vector<std::uint32_t>> list_owned_session_pids(std::string_view session_id);

// Kills the recorded process (and the rest of its process session) through
// a pidfd opened before its identity is checked again, so a pid that now
// names another process is never hit. Holds the record's claim meanwhile; a
// record claimed by someone else is left alone. The outcome is only logged.
void kill_owned_session_process(const agents::PersistedProcessRecord& record);

}  // namespace qz::sessions
