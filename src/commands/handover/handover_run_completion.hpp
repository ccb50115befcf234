#pragma once
// The completion of an interactive handover run, the one handover record
// command that needs the live-agent registry: it reads the run through the
// handover service's main database and holds the registry the session core
// hands out; every other handover record command calls the handover service
// (git/handover/handover_service) alone.
//
// Failures are one message text: "Handover run not found: <id>",
// "Interactive handover target session is missing" and "Interactive handover
// ownership cannot be released while the target process is running" as they
// are; every store failure as its display text ("Database error: ...").

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/result.hpp"
#include "git/handover/store/handover_run_record.hpp"

namespace qz::agents {
class LiveAgents;
}
namespace qz::git {
class HandoverService;
}

namespace qz::commands {

// Ends a target-owned run once its target session has no live agent. Holds
// the live-session registry lock across the check and the write (the write
// runs on the blocking pool; the database lock is taken inside), so no
// session can register for the target in between.
boost::asio::awaitable<Result<git::HandoverRunRecord, std::string>> complete_interactive_handover_run(
    git::HandoverService& handover, agents::LiveAgents& live_agents, std::string run_id);

}  // namespace qz::commands
