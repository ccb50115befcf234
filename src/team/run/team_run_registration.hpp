#pragma once
// Registering a Team run whose lead and worker sessions exist: matched
// against its reservation (or created when it has none), written durably,
// installed in the live registry with a fresh runtime, its metrics read,
// every member's event bridge attached, and its state published once on
// "team:state". The whole command holds the run's lifecycle lock.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "storage/records/team_runs.hpp"
#include "team/state/team_run_config.hpp"
#include "team/state/team_session_tables.hpp"
#include "team/store/team_records.hpp"

namespace qz::team {

class TeamRegistry;

struct TeamRegisterRequest {
  std::optional<std::string> run_id;  // absent: a new run is created
  std::string lead_session_id;
  std::string project_path;
  std::string workspace_path;
  std::uint32_t multiplier = 0;
  std::string mode;
  std::vector<TeamMemberSpec> members;
};

struct TeamRegisterResult {
  TeamRunRecord run;
  TeamStateSnapshot snapshot;
};

boost::asio::awaitable<Result<TeamRegisterResult, std::string>> register_team_run(shell::ApplicationHandle app,
                                                                                  TeamSessionTables tables,
                                                                                  TeamRegistry& registry,
                                                                                  TeamRegisterRequest request);

// Only injected turns carry prompts to members; the bus is refused.
[[nodiscard]] Result<void, std::string> check_team_messaging_port(const TeamRunConfig& config);

// A reservation's stored identity, members and slots against the call's.
[[nodiscard]] Result<void, std::string> check_reserved_team_registration(const TeamRunRecord& reserved,
                                                                         const TeamRegisterRequest& request);

// Binds the session to the run in the session index and starts its event
// bridge (an earlier bridge of the same run and session is stopped first).
// The member's batches go to the supervision step; its turn ends finish its
// ledger rows in the main database.
boost::asio::awaitable<void> attach_team_member_bridges(const shell::ApplicationHandle& app, TeamSessionTables tables,
                                                        TeamRegistry& registry, const std::string& run_id,
                                                        const std::string& session_id);
// The reverse; a session never bridged changes nothing.
boost::asio::awaitable<void> detach_team_member_bridges(TeamRegistry& registry, const std::string& run_id,
                                                        const std::string& session_id);

[[nodiscard]] TeamRunRecord team_run_record(const storage::TeamRunRow& row);

}  // namespace qz::team

namespace qz::json {

template <>
struct RecordTraits<team::TeamRegisterResult> {
  using R = team::TeamRegisterResult;
  static constexpr std::string_view name = "TeamRegisterResult";
  static constexpr auto fields = std::make_tuple(field("run", &R::run), field("snapshot", &R::snapshot));
};

}  // namespace qz::json
