#include "team/run/team_start_intent.hpp"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "core/time/time_text.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"
#include "storage/records/session_updates.hpp"
#include "storage/records/team_runs.hpp"
#include "team/store/team_start.hpp"
#include "worktree/gc/killed_start_worktree.hpp"
#include "worktree/removal/sweep_outcome.hpp"

namespace qz::team {
namespace team_start_intent_detail {

constexpr std::string_view kFolder = "team-starts";
constexpr std::string_view kSuffix = ".json";

std::filesystem::path intent_path(const std::filesystem::path& data_dir, std::string_view run_id) {
  return data_dir / kFolder / (std::string(run_id) + std::string(kSuffix));
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Why the start's Team worktree stays for now. `because` is what the record
// keeps, so that a later start keeping it for the same reason stays quiet.
struct KeptWorktree {
  std::string because;
  std::string report;
};

// The start's Team worktree goes when no row names it and it holds no
// work; else it is kept. Nothing is left to wait for (nullopt) once it is
// removed, a row names it, or git has no such worktree. `unbound_lead` is a
// lead whose row the caller has just given back its pre-Team workspace, so
// that `rows` still shows it on the Team worktree. Its branch, once no
// checkout has it, is the start-leftover sweep's.
std::optional<KeptWorktree> settle_team_worktree(const std::vector<storage::PersistedSession>& rows,
                                                 const std::string& project, const TeamStartIntent& intent,
                                                 std::optional<std::string_view> unbound_lead, std::FILE* err) {
  using Outcome = worktree::KilledStartWorktree::Outcome;
  const auto settled = worktree::settle_killed_start_worktree(rows, project, intent.branch, unbound_lead);
  switch (settled.outcome) {
    case Outcome::kNone:
      return std::nullopt;
    case Outcome::kNamed:
      fmt::print(err, "[startup] Kept Team worktree {} of interrupted start {}: session {} uses it\n", settled.checkout,
                 intent.run_id, settled.named_by);
      return std::nullopt;
    case Outcome::kRemoved:
      fmt::print(err, "[startup] Removed Team worktree {} of interrupted start {}\n", settled.checkout, intent.run_id);
      return std::nullopt;
    case Outcome::kUnlisted:
      return KeptWorktree{.because = "its worktrees could not be listed",
                          .report = fmt::format("[startup] Kept the Team worktree of interrupted start {}: the "
                                                "worktrees of {} could not be listed: {}",
                                                intent.run_id, project, settled.error)};
    case Outcome::kWritersNotProven:
      return KeptWorktree{.because = "writer absence was not proven",
                          .report = fmt::format("[startup] Kept Team worktree {} of interrupted start {}: writer "
                                                "absence was not proven: {}",
                                                settled.checkout, intent.run_id, settled.error)};
    case Outcome::kKept:
      break;
  }
  const std::string_view name = worktree::sweep_outcome_debug_name(settled.kept);
  return KeptWorktree{.because = std::string(name),
                      .report = fmt::format("[startup] Kept Team worktree {} of interrupted start {} ({}); it may "
                                            "hold work",
                                            settled.checkout, intent.run_id, name)};
}

// Settles the Team worktree; whether the record is done with. A kept
// worktree leaves in `intent` where it waits, and is reported when its
// reason is new.
bool team_worktree_settled(const std::vector<storage::PersistedSession>& rows, const std::string& project,
                           TeamStartIntent& intent, std::optional<std::string_view> unbound_lead, std::FILE* err) {
  auto kept = settle_team_worktree(rows, project, intent, unbound_lead, err);
  if (!kept) return true;
  if (intent.kept_because != kept->because) {
    fmt::print(err, "{}. The next start looks at it again.\n", kept->report);
  }
  intent.waiting_in_project = project;
  intent.kept_because = std::move(kept->because);
  return false;
}

// Whether the record is done with; false leaves it, as `intent` now says,
// for the next start.
bool settle_one(storage::Database& database, TeamStartIntent& intent, std::FILE* err) {
  auto run = storage::get_team_run(database, intent.run_id);
  if (!run.has_value()) {
    fmt::print(err, "[startup] Could not read Team run {}: {}\n", intent.run_id, run.error().display());
    return false;
  }
  // A committed reservation carries its own rollback metadata.
  if (*run) return true;
  auto rows = storage::list_session_rows(database);
  if (!rows.has_value()) {
    fmt::print(err, "[startup] Could not list sessions for Team start {}: {}\n", intent.run_id,
               rows.error().display());
    return false;
  }
  // The lead was seen to by an earlier start; it may be in another run now.
  if (intent.waiting_in_project) {
    const std::string project = *intent.waiting_in_project;
    return team_worktree_settled(*rows, project, intent, std::nullopt, err);
  }
  for (const auto& row : *rows) {
    if (row.id != intent.lead_session_id) continue;
    if (row.team_role) return true;
    if (row.branch != intent.branch) return team_worktree_settled(*rows, row.project_path, intent, row.id, err);
    const auto& before = intent.pre_team_lead;
    auto restored = storage::restore_session_workspace(database, row.id, before.isolation, view_of(before.worktree_path),
                                                       view_of(before.branch), view_of(before.base_tree_sha));
    if (!restored.has_value()) {
      fmt::print(err, "[startup] Could not give Team lead {} its pre-Team workspace back: {}\n", row.id,
                 restored.error().display());
      return false;
    }
    fmt::print(err,
               "[startup] Team start {} was interrupted before its reservation; lead {} is back on its pre-Team "
               "workspace ({})\n",
               intent.run_id, row.id, intent.branch);
    return team_worktree_settled(*rows, row.project_path, intent, row.id, err);
  }
  return true;
}

void close_interrupted_workers(storage::Database& database, std::FILE* err) {
  const std::string now = time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  auto closed = team::close_interrupted_team_start_workers(database, now);
  if (!closed.has_value()) {
    fmt::print(err, "[startup] Failed to close interrupted Team start workers: {}\n", closed.error().display());
  } else if (*closed > 0) {
    fmt::print(err, "[startup] Closed {} worker session(s) of unregistered Team start reservations\n", *closed);
  }
}

}  // namespace team_start_intent_detail

Result<void, std::string> record_team_start_intent(const std::filesystem::path& data_dir,
                                                   const TeamStartIntent& intent) {
  using namespace team_start_intent_detail;
  if (auto made = fs::create_private_dirs(data_dir / kFolder); !made.has_value()) {
    return fail(fmt::format("Could not record the Team start: {}",
                            std::system_category().message(made.error().os_code())));
  }
  auto written = fs::write_file_atomically(intent_path(data_dir, intent.run_id), json::encode_text(intent));
  if (!written.has_value()) return fail("Could not record the Team start: " + written.error().display());
  return {};
}

void clear_team_start_intent(const std::filesystem::path& data_dir, std::string_view run_id) {
  std::error_code ignored;
  std::filesystem::remove(team_start_intent_detail::intent_path(data_dir, run_id), ignored);
}

void settle_interrupted_team_starts(storage::Database& database, const std::filesystem::path& data_dir,
                                    std::FILE* err) {
  using namespace team_start_intent_detail;
  // Listed first: a record that stays is rewritten in the same folder.
  std::vector<std::filesystem::path> records;
  std::error_code error;
  std::filesystem::directory_iterator it(data_dir / kFolder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (it->path().extension() == kSuffix) records.push_back(it->path());
  }
  for (const auto& path : records) {
    auto text = fs::read_file(path);
    std::optional<TeamStartIntent> intent;
    if (text.has_value()) {
      if (auto decoded = json::decode_text<TeamStartIntent>(*text); decoded.has_value()) intent = std::move(*decoded);
    }
    if (!intent) {
      fmt::print(err, "[startup] Dropped unreadable Team start record {}\n", path.string());
      clear_team_start_intent(data_dir, path.stem().string());
      continue;
    }
    TeamStartIntent left = *intent;
    if (settle_one(database, left, err)) {
      clear_team_start_intent(data_dir, intent->run_id);
    } else if (left != *intent) {
      if (auto kept = record_team_start_intent(data_dir, left); !kept.has_value()) {
        fmt::print(err, "[startup] {}\n", kept.error());
      }
    }
  }
  close_interrupted_workers(database, err);
  std::fflush(err);
}

}  // namespace qz::team
