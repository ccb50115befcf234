#pragma once
// The completion of an interactive handover run, the one handover record
// command that needs the live-session registry and so stays with the
// application state; every other handover record command calls the handover
// service (git/handover/handover_service).
//
// Failures are one message text: "Handover run not found: <id>",
// "Interactive handover target session is missing" and "Interactive handover
// ownership cannot be released while the target process is running" as they
// are; every store failure as its display text ("Database error: ...").

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"
#include "storage/handover_run_record.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::commands {

// Ends a target-owned run once its target session has no live agent. Holds
// the live-session registry lock across the check and the write (the write
// runs on the blocking pool; the database lock is taken inside), so no
// session can register for the target in between.
boost::asio::awaitable<Result<storage::HandoverRunRecord, std::string>> complete_interactive_handover_run(
    agents::AppState& state, std::string run_id);

}  // namespace qz::commands
