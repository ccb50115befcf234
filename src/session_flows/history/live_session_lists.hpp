#pragma once
// The live session registry read from the interface: every session of this
// run, those whose agent process still runs, and one session by id. Team
// workers and orchestration-owned sessions are left out of both lists;
// get_session refuses an owned session and returns a Team worker.
//
// The registry is copied under its lock (a blocking leaf lock, held for the
// copy alone) and the ownership checks run afterwards on the blocking pool,
// one per copied record; a failed check fails the whole list.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "agents/session_record.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// The registry's records in its own (unordered) order.
boost::asio::awaitable<Result<std::vector<agents::SessionRecord>, std::string>> list_sessions(
    agents::AppState& state);

// The records of sessions whose agent handle says it is running; a handle
// without a record contributes nothing. The agent table is released before
// the registry is read.
boost::asio::awaitable<Result<std::vector<agents::SessionRecord>, std::string>> list_live_sessions(
    agents::AppState& state);

// The ownership check first ("inspected" refusal, even without a record),
// then the exact-id lookup: "Session not found: {id}".
boost::asio::awaitable<Result<agents::SessionRecord, std::string>> get_session(agents::AppState& state,
                                                                               std::string session_id);

}  // namespace qz::session_flows
