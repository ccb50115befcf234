#pragma once
// Admitting one model turn of a Team member: the session's live binding and
// its durable team identity must agree, the run must be live with its
// admission open, the member able to start a turn, rework within budget and
// a slot free under the run's cap without eating the lead's reserve. The
// turn is then the member's active root turn, in memory and as an `active`
// row of the turn ledger. A session outside every run gets no admission and
// is an ordinary session.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

struct TeamTurnAdmission {
  std::string run_id;
  std::string turn_id;
};

// The `team_run_id` and `team_role` columns of the session's row; absent for
// a session without a row.
using DurableTeamIdentity = std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>;

// Turn kinds that count as rework.
[[nodiscard]] bool is_rework_turn_kind(std::string_view turn_kind);

// Reads the durable identity itself.
boost::asio::awaitable<Result<std::optional<TeamTurnAdmission>, std::string>> admit_team_member_turn(
    TeamRegistry& registry, storage::Database& database, std::string session_id, std::string turn_kind);
// With the durable identity the caller has read already.
boost::asio::awaitable<Result<std::optional<TeamTurnAdmission>, std::string>> admit_team_member_turn(
    TeamRegistry& registry, storage::Database& database, std::string session_id, std::string turn_kind,
    DurableTeamIdentity durable);

// A delivery that failed after its admission: the turn's row is finished as
// `dispatch_failed` and the member's slot given back.
boost::asio::awaitable<Result<void, std::string>> roll_back_team_turn(TeamRegistry& registry,
                                                                      storage::Database& database,
                                                                      const TeamTurnAdmission& admission,
                                                                      std::string session_id);

// The member's turn ended: its active row is finished as completed.
boost::asio::awaitable<Result<void, std::string>> finish_team_member_turn(storage::Database& database,
                                                                          std::string run_id, std::string session_id);

}  // namespace qz::team
