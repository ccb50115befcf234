#pragma once
// Taking one worker out of a live team: drained (it finishes its task and
// gets no new one) or force-stopped (closed at once, its task back on the
// board, its turn interrupted). The run's multiplier then follows the
// workers still active. The changes are computed under the run's locks and
// applied after they are released, since admitting a wave takes the
// lifecycle lock again.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"
#include "team/state/team_session_tables.hpp"

namespace qz::team {

class TeamRegistry;

struct TeamDrain {
  bool close_now = false;
  TeamChangeBatch batch;
};

// The worker becomes draining ("member_draining") and the lead learns of it
// through the digest; it can close now when it holds no task.
[[nodiscard]] Result<TeamDrain, std::string> record_member_draining(TeamRunState& run, std::string_view session_id,
                                                                    std::int64_t now_ms);

// {"closeNow": bool, "returnedTask": label or null}.
boost::asio::awaitable<Result<json::Value, std::string>> stop_team_member(
    shell::ApplicationHandle app, TeamSessionTables tables, TeamRegistry& registry, std::string run_id,
    std::string session_id, bool force, std::chrono::milliseconds interrupt_limit = std::chrono::seconds(5));

}  // namespace qz::team
