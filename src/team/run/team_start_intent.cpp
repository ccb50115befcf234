#include "team/run/team_start_intent.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "core/time/time_text.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"
#include "storage/records/session_updates.hpp"
#include "storage/records/team_runs.hpp"
#include "team/store/team_start.hpp"
#include "worktree/receipts/workspace_receipts.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/removal_entry_points.hpp"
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

// The start's Team worktree goes when no row names it and it holds no
// work; else it is kept and said so. Its branch, once no checkout has it, is
// the start-leftover sweep's.
void settle_team_worktree(const std::vector<storage::PersistedSession>& rows, const std::string& project,
                          const TeamStartIntent& intent, std::FILE* err) {
  auto registry = worktree::list_worktree_registry(project);
  if (!registry.has_value()) return;
  for (const auto& entry : *registry) {
    if (entry.branch != intent.branch) continue;
    for (const auto& row : rows) {
      if (row.id != intent.lead_session_id && row.worktree_path &&
          worktree::registry_path_key(*row.worktree_path) == worktree::registry_path_key(entry.path)) {
        fmt::print(err, "[startup] Kept Team worktree {} of interrupted start {}: session {} uses it\n", entry.path,
                   intent.run_id, row.id);
        return;
      }
    }
    if (auto proven = worktree::prove_workspace_writers_absent(entry.path); !proven) {
      fmt::print(err, "[startup] Kept Team worktree {} of interrupted start {}: writer absence was not proven: {}\n",
                 entry.path, intent.run_id, proven.error().display());
      return;
    }
    const auto outcome = worktree::remove_worktree_automatic(project, entry.path, std::nullopt);
    if (outcome == worktree::WorktreeSweepOutcome::kRemoved) {
      fmt::print(err, "[startup] Removed Team worktree {} of interrupted start {}\n", entry.path, intent.run_id);
    } else {
      fmt::print(err, "[startup] Kept Team worktree {} of interrupted start {} ({}); it may hold work\n", entry.path,
                 intent.run_id, worktree::sweep_outcome_debug_name(outcome));
    }
    return;
  }
}

// Whether the record is done with; false leaves it for the next start.
bool settle_one(storage::Database& database, const TeamStartIntent& intent, std::FILE* err) {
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
  for (const auto& row : *rows) {
    if (row.id != intent.lead_session_id) continue;
    if (row.team_role) return true;
    if (row.branch != intent.branch) {
      settle_team_worktree(*rows, row.project_path, intent, err);
      return true;
    }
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
    settle_team_worktree(*rows, row.project_path, intent, err);
    return true;
  }
  return true;
}

void close_interrupted_workers(storage::Database& database, std::FILE* err) {
  const std::string now = time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  auto closed = storage::close_interrupted_team_start_workers(database, now);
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
  std::error_code error;
  std::filesystem::create_directories(data_dir / kFolder, error);
  if (error) return fail(fmt::format("Could not record the Team start: {}", error.message()));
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
  std::error_code error;
  std::filesystem::directory_iterator it(data_dir / kFolder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const auto path = it->path();
    if (path.extension() != kSuffix) continue;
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
    if (settle_one(database, *intent, err)) clear_team_start_intent(data_dir, intent->run_id);
  }
  close_interrupted_workers(database, err);
  std::fflush(err);
}

}  // namespace qz::team
