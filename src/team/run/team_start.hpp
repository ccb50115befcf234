#pragma once
// Starting a Team run: an idle, connected Codex session becomes the lead of
// a new run. The lead is prepared (its Team worktree, or the opened
// checkout when the run is scans-only, and a restart on the standing
// contract), its native multi-agent mode switched off, and the start
// reserved in one transaction with the prepared workspace's HEAD commit as
// the run's checkpoint. A lead that already leads an unfinished run gets
// that run back. All starts of one lead run one at a time.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agents/session_record.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/members/team_session_core.hpp"
#include "team/store/team_records.hpp"

namespace qz::team {

class TeamRegistry;

struct TeamStartResult {
  TeamRunRecord run;
  agents::SessionRecord session;
  bool scans_only = false;
  std::optional<std::string> fallback_reason;
};

// The six lines the lead is restarted with, for `multiplier` − 1 workers.
[[nodiscard]] std::string team_standing_contract(std::uint32_t multiplier);

// The commit HEAD names in the workspace; absent when it names none.
[[nodiscard]] std::optional<std::string> read_workspace_head_commit(const std::filesystem::path& workspace);

boost::asio::awaitable<Result<TeamStartResult, std::string>> start_team_run(shell::ApplicationHandle app,
                                                                            TeamSessionCore core,
                                                                            TeamRegistry& registry,
                                                                            std::string lead_session_id,
                                                                            std::uint32_t multiplier, std::string mode);

}  // namespace qz::team

namespace qz::json {

template <>
struct RecordTraits<team::TeamStartResult> {
  using R = team::TeamStartResult;
  static constexpr std::string_view name = "TeamStartResult";
  static constexpr auto fields =
      std::make_tuple(field("run", &R::run), field("session", &R::session), field("scansOnly", &R::scans_only),
                      field("fallbackReason", &R::fallback_reason));
};

}  // namespace qz::json
