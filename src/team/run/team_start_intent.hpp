#pragma once
// What a Team start is about to change, written before it changes anything:
// a killed start has no run row yet, and its lead's pre-Team workspace lives
// nowhere else. The record is one file, "<data>/team-starts/<run id>.json";
// the start removes it once its reservation (whose configuration carries the
// same rollback metadata) is committed or its own rollback has run.
//
// At the next start, before any session is loaded, the records left behind
// are settled: a record whose run row exists is dropped (the reservation is
// aborted like any other); otherwise the lead's row, when it still names the
// start's Team branch, gets its pre-Team workspace back, and the Team
// worktree no row names is removed when it holds no work (kept and reported
// when it does); its branch is then the start-leftover sweep's. The same
// pass closes the worker sessions of reservations that were never
// registered.
//
// A Team worktree that cannot go yet (a process may still write in it: a
// killed `git worktree add` leaves git's own checkout child running; or it
// may hold work) keeps the record, rewritten to say in which project the
// worktree waits, and every later start looks again until the worktree is
// gone or a row names it. Such a record no longer touches the lead, and
// each reason it is kept for is reported once, not at every start.
// Blocking (files, database); start-up reports go to `err`.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "sessions/team_lead_workspace_snapshot.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

struct TeamStartIntent {
  std::string run_id;
  std::string lead_session_id;
  std::string branch;
  sessions::TeamLeadWorkspaceSnapshot pre_team_lead;
  // Set once the lead is settled and only the Team worktree is left: the
  // project it is registered in, and the reason it was last kept for.
  std::optional<std::string> waiting_in_project = std::nullopt;
  std::optional<std::string> kept_because = std::nullopt;
  friend bool operator==(const TeamStartIntent&, const TeamStartIntent&) = default;
};

// Durable before it returns; the folder is made when missing.
Result<void, std::string> record_team_start_intent(const std::filesystem::path& data_dir,
                                                   const TeamStartIntent& intent);

// Never fails: a record left behind is settled at the next start.
void clear_team_start_intent(const std::filesystem::path& data_dir, std::string_view run_id);

void settle_interrupted_team_starts(storage::Database& database, const std::filesystem::path& data_dir,
                                    std::FILE* err);

}  // namespace qz::team

template <>
struct qz::json::RecordTraits<qz::team::TeamStartIntent> {
  using R = team::TeamStartIntent;
  static constexpr std::string_view name = "TeamStartIntent";
  static constexpr auto fields =
      std::make_tuple(field("runId", &R::run_id), field("leadSessionId", &R::lead_session_id),
                      field("branch", &R::branch), field("preTeamLead", &R::pre_team_lead),
                      field("waitingInProject", &R::waiting_in_project).skip_if_none(),
                      field("keptBecause", &R::kept_because).skip_if_none());
};
