/*
 * Decides whether the source of a merge-integration run is gone, answering with nothing when it is
 * and with the first blocking reason when it is not. The checks go from the stored session row to
 * the two in-memory maps, then to the process probe, and last to Git and the file system, and each
 * one runs only if those before it found no reason. A check that cannot be carried out counts as a
 * reason too, so absence is reported only after every applicable question got an answer. Database,
 * process, Git and file work is handed to the blocking pool with its own copy of the run.
 */
#include "merge_integration/source_absence.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "agents/process/ownership_receipt_check.hpp"
#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "merge_integration/merge_integration_messages.hpp"
#include "merge_integration/path_identity.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"
#include "worktree/registry/worktree_registry.hpp"

namespace qz::merge_integration {
namespace {

// The session columns that the identity and closed checks compare. The optional members are those
// read as nullable, so a NULL column arrives as an empty optional and not as an empty string.
struct DurableSourceSession {
  std::string status;
  std::optional<std::string> closed_at;
  std::string project_path;
  std::string isolation;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::optional<std::string> base_tree_sha;
};

// Gives an empty optional when no row has this id and an error only when the query or a column
// read fails, which lets the caller word the two cases differently.
Result<std::optional<DurableSourceSession>> read_source_session(storage::Database& database,
                                                                const std::string& session_id) {
  // Columns are read by position, so these indexes must follow the order of the SELECT list below:
  // 0 is status and 6 is base_tree_sha.
  auto read = [](const storage::Row& row) -> Result<DurableSourceSession, storage::SqlError> {
    DurableSourceSession session;
    QZ_TRY(session.status, row.text(0));
    QZ_TRY(session.closed_at, row.optional_text(1));
    QZ_TRY(session.project_path, row.text(2));
    QZ_TRY(session.isolation, row.text(3));
    QZ_TRY(session.worktree_path, row.optional_text(4));
    QZ_TRY(session.branch, row.optional_text(5));
    QZ_TRY(session.base_tree_sha, row.optional_text(6));
    return session;
  };
  return database.with_connection([&](storage::Connection& connection) -> Result<std::optional<DurableSourceSession>> {
    return storage::with_context(
        storage::query_optional_row(connection,
                                    "SELECT status, closed_at, project_path, isolation, worktree_path, branch, "
                                    "base_tree_sha FROM sessions WHERE id = ?1",
                                    read, session_id),
        "Load durable source session failed: ");
  });
}

// Git and the file system for steps 5 to 7; the first reason, if any.
std::optional<std::string> check_worktree_absence(const storage::MergeIntegrationRun& run) {
  const auto& disposition = run.cleanup_disposition;
  // With these three dispositions neither the registry nor the path is examined, so a worktree
  // still on disk does not block the result.
  if (disposition == "shared" || disposition == "kept_dirty" || disposition == "kept_unmerged") return std::nullopt;
  auto registry = worktree::list_worktree_registry(run.project_path);
  if (!registry.has_value()) return fmt::format("Couldn't verify the cleaned Git worktree registry: {}", registry.error());
  for (const auto& entry : *registry) {
    // Compared as directories and not as text, so two spellings of one path still count as the
    // same worktree.
    if (is_same_directory(entry.path, run.worktree_path)) return "Git still registers the exact receipt-bound source worktree.";
  }
  // The error_code overload reports a failed lookup instead of throwing. A path that does not
  // exist is no error and gives false, while a real failure must be handled first, because false
  // would then be mistaken for absence.
  std::error_code error;
  const bool exists = std::filesystem::exists(run.worktree_path, error);
  if (error) return cleaned_worktree_absence_unknown_message(IoError::from_errno(error.value()));
  if (!exists) return std::nullopt;
  // A directory left behind is accepted only for these two dispositions, and only if it is no
  // longer the top of a Git checkout. With kept_debris and a folder of leftover files the result
  // is nothing; the same folder under another disposition that reaches this line is reported as
  // still existing.
  const bool debris = disposition == "kept_debris" || disposition == "quarantined";
  if (debris && !is_git_checkout_top_level(run.worktree_path)) return std::nullopt;
  return "The source worktree path still exists.";
}

}  // namespace

// Turns the ownership check around: no text from it means no objection, and text it returns
// becomes the detail of the reason.
std::optional<std::string> process_absence_probe(const std::string& session_id) {
  auto detail = agents::ownership_check_text(session_id);
  if (!detail.has_value()) return std::nullopt;
  return fmt::format("The source process is not positively absent: {}", *detail);
}

// Checks identity before state, so a row that belongs to other work is reported as a mismatch
// whatever its status. With require_closed false the same function guards the opposite claim, that
// the worktree was retained, and then a closed session is the obstacle.
std::optional<std::string> verify_durable_source_session(storage::Database& database,
                                                         const storage::MergeIntegrationRun& run, bool require_closed) {
  auto session = read_source_session(database, run.session_id);
  if (!session.has_value()) return fmt::format("Couldn't verify the durable source session: {}", session.error().display());
  if (!session->has_value()) return "The receipt's exact durable source session no longer exists.";
  const auto& row = **session;
  // Every part must match. A missing worktree path fails the has_value test before it is
  // dereferenced, so keep that order.
  const bool same_identity = row.isolation == "worktree" && is_same_directory(row.project_path, run.project_path) &&
                             row.worktree_path.has_value() && is_same_directory(*row.worktree_path, run.worktree_path) &&
                             row.branch == run.source_branch && row.base_tree_sha == run.session_base_tree_sha;
  if (!same_identity) return "The durable source session no longer matches the exact receipt identity.";
  // Closed needs both the status and a non-blank closing time. A row with status closed and
  // closed_at of two spaces counts as not closed: it is refused when require_closed is true and
  // passes when it is false.
  const bool closed = row.status == "closed" && row.closed_at.has_value() && !is_blank(*row.closed_at);
  if (require_closed && !closed) return "The durable source session is not positively persisted as closed.";
  if (!require_closed && closed) return "The source session is already closed, so retained-worktree state cannot be claimed.";
  return std::nullopt;
}

// Takes the run and the probe by value because the coroutine suspends several times and would
// otherwise depend on the caller's objects. The database and both live maps are references and
// must outlive the call.
boost::asio::awaitable<std::optional<std::string>> check_source_absence(storage::Database& database,
                                                                        agents::LiveSessions& live_sessions,
                                                                        agents::LiveAgents& live_agents,
                                                                        storage::MergeIntegrationRun run,
                                                                        ProcessAbsenceProbe probe) {
  auto durable = [&database, run] { return verify_durable_source_session(database, run, true); };
  auto session_reason = co_await rt::run_blocking(std::move(durable));
  // There are two layers here: the outer result says whether the pool job itself ran, the inner
  // optional holds the reason the job found.
  if (!session_reason.has_value()) {
    co_return fmt::format("Couldn't verify the durable source session: {}", session_reason.error().display());
  }
  if (session_reason->has_value()) co_return std::move(*session_reason);
  {
    // A session closed in this instance keeps its record, marked closed: only
    // one that is not closed is still live.
    auto live = live_sessions.lock();
    if (auto found = live->find(run.session_id);
        found != live->end() && found->second.status != agents::LiveSessionStatus::kClosed) {
      co_return "The source session is still present in the live application session map.";
    }
  }
  {
    // The session map guard went out of scope before this suspension, so it is not held while
    // waiting for the agents lock.
    auto agents = co_await live_agents.lock();
    if (agents->contains(run.session_id)) co_return "The source coding-agent process is still live.";
  }
  auto rest = [run, probe = std::move(probe)]() -> std::optional<std::string> {
    // The probe goes first, so a process that is not proven absent ends the check before Git is
    // asked.
    if (auto reason = probe(run.session_id)) return reason;
    return check_worktree_absence(run);
  };
  auto reason = co_await rt::run_blocking(std::move(rest));
  if (!reason.has_value()) co_return fmt::format("Source absence check task failed: {}", reason.error().display());
  co_return std::move(*reason);
}

}  // namespace qz::merge_integration
