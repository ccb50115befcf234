/*
 * Keeps a small JSON file on disk for a session start in progress and, at a later start, deals
 * with the files still there. record_session_start and clear_session_start find the file through
 * record_path, so the session id is its only key. settle_interrupted_session_starts reads the
 * folder and the session rows once, then hands each decoded record to settle_one, which tries the
 * worktree first and the branch second. The answer decides whether the file is deleted, rewritten
 * or left as it is.
 */
#include "session_flows/create/session_start_record.hpp"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "core/json/codec.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/gc/killed_start_worktree.hpp"
#include "worktree/gc/start_leftovers.hpp"
#include "worktree/removal/sweep_outcome.hpp"

namespace qz::session_flows {
namespace session_start_record_detail {

constexpr std::string_view kFolder = "session-starts";
constexpr std::string_view kSuffix = ".json";

std::filesystem::path record_path(const std::filesystem::path& data_dir, std::string_view session_id) {
  return data_dir / kFolder / (std::string(session_id) + std::string(kSuffix));
}

struct KeptWorktree {
  std::string because;  // what the record keeps, so that the same reason is reported once
  // Has no closing full stop, because settle_one adds one and a further sentence when it prints
  // this.
  std::string report;
};

// The start's worktree settled; why it stays, if it stays.
std::optional<KeptWorktree> settle_worktree(const std::vector<storage::PersistedSession>& rows,
                                            const SessionStartRecord& record, std::FILE* err) {
  using Outcome = worktree::KilledStartWorktree::Outcome;
  const auto settled = worktree::settle_killed_start_worktree(rows, record.project_path, record.branch);
  switch (settled.outcome) {
    // Nothing here holds the record back: settle_one goes on to the branch and checks the rows for
    // it itself.
    case Outcome::kNone:
    case Outcome::kNamed:
      return std::nullopt;
    case Outcome::kRemoved:
      fmt::print(err, "[startup] Removed worktree {} of interrupted session start {}\n", settled.checkout,
                 record.session_id);
      return std::nullopt;
    case Outcome::kUnlisted:
      return KeptWorktree{.because = "its worktrees could not be listed",
                          .report = fmt::format("[startup] Kept the worktree of interrupted session start {}: the "
                                                "worktrees of {} could not be listed: {}",
                                                record.session_id, record.project_path, settled.error)};
    case Outcome::kWritersNotProven:
      return KeptWorktree{.because = "writer absence was not proven",
                          .report = fmt::format("[startup] Kept worktree {} of interrupted session start {}: writer "
                                                "absence was not proven: {}",
                                                settled.checkout, record.session_id, settled.error)};
    case Outcome::kKept:
      break;
  }
  // Only kKept gets here. The outcome's name is also the stored reason, so a different outcome at
  // a later start is reported anew.
  const std::string_view name = worktree::sweep_outcome_debug_name(settled.kept);
  return KeptWorktree{.because = std::string(name),
                      .report = fmt::format("[startup] Kept worktree {} of interrupted session start {} ({}); it may "
                                            "hold work",
                                            settled.checkout, record.session_id, name)};
}

// Whether the record is done with; false leaves it, as `record` now says,
// for the next start.
bool settle_one(const std::vector<storage::PersistedSession>& rows, SessionStartRecord& record, std::FILE* err) {
  if (auto kept = settle_worktree(rows, record, err)) {
    // With kept_because empty on the first visit, the report is printed and the reason stored. If
    // the following start finds the same reason, the two match and nothing is printed.
    if (record.kept_because != kept->because) fmt::print(err, "{}. The next start looks at it again.\n", kept->report);
    record.kept_because = std::move(kept->because);
    return false;
  }
  // One row naming the branch, whatever its status or project, is enough to leave the branch alone
  // and finish with the record.
  for (const auto& row : rows) {
    if (row.branch == record.branch) return true;
  }
  // Nothing else may ever visit a project without worktree sessions.
  std::error_code missing;
  // The error_code form returns false instead of throwing when the path is gone or cannot be
  // examined. The record is finished with either way, whatever the sweep returns.
  if (std::filesystem::is_directory(record.project_path, missing)) {
    (void)worktree::sweep_unnamed_start_branch(record.project_path, record.branch);
  }
  return true;
}

}  // namespace session_start_record_detail

Result<void, std::string> record_session_start(const std::filesystem::path& data_dir, const SessionStartRecord& record) {
  using namespace session_start_record_detail;
  if (auto made = fs::create_private_dirs(data_dir / kFolder); !made.has_value()) {
    return fail(fmt::format("Could not record the session start: {}",
                            std::system_category().message(made.error().os_code())));
  }
  auto written = fs::write_file_atomically(record_path(data_dir, record.session_id), json::encode_text(record));
  if (!written.has_value()) return fail("Could not record the session start: " + written.error().display());
  return {};
}

void clear_session_start(const std::filesystem::path& data_dir, std::string_view session_id) {
  std::error_code ignored;
  std::filesystem::remove(session_start_record_detail::record_path(data_dir, session_id), ignored);
}

void settle_interrupted_session_starts(storage::Database& database, const std::filesystem::path& data_dir,
                                       std::FILE* err) {
  using namespace session_start_record_detail;
  // Listed first: a record that stays is rewritten in the same folder.
  std::vector<std::filesystem::path> records;
  std::error_code error;
  std::filesystem::directory_iterator it(data_dir / kFolder, error);
  // A missing folder sets error, so the loop is skipped. An error part way stops the listing, but
  // the paths gathered so far are still settled.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (it->path().extension() == kSuffix) records.push_back(it->path());
  }
  if (records.empty()) return;
  auto rows = storage::list_session_rows(database);
  // Without the rows nothing shows which worktrees and branches a session names, so the records
  // stay untouched for a later start.
  if (!rows.has_value()) {
    fmt::print(err, "[startup] Could not list sessions for interrupted session starts: {}\n", rows.error().display());
    std::fflush(err);
    return;
  }
  for (const auto& path : records) {
    auto text = fs::read_file(path);
    std::optional<SessionStartRecord> record;
    if (text.has_value()) {
      if (auto decoded = json::decode_text<SessionStartRecord>(*text); decoded.has_value()) record = std::move(*decoded);
    }
    // A failed read and text that does not decode both end here. Neither project nor branch is
    // known then, so only the file is removed.
    if (!record) {
      fmt::print(err, "[startup] Dropped unreadable session start record {}\n", path.string());
      std::filesystem::remove(path, error);
      continue;
    }
    // settle_one may change kept_because in this copy; comparing it with the original means the
    // file is rewritten only when the reason changed.
    SessionStartRecord left = *record;
    if (settle_one(*rows, left, err)) {
      std::filesystem::remove(path, error);
    } else if (left != *record) {
      if (auto kept = fs::write_file_atomically(path, json::encode_text(left)); !kept.has_value()) {
        fmt::print(err, "[startup] Could not record the session start: {}\n", kept.error().display());
      }
    }
  }
  std::fflush(err);
}

}  // namespace qz::session_flows
