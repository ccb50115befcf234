// The ownership heal and the workspace-key normalization of handover runs.
#include "storage/migrations/handover_ownership.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"
#include "storage/canonical_path.hpp"
#include "storage/connection.hpp"
#include "storage/migrations/migration_steps_internal.hpp"
#include "storage/query/row.hpp"
#include "storage/transaction.hpp"

namespace qz::storage::migration {

namespace handover_ownership_detail {

// Hard limit: an active run idle this long is released whatever its target.
constexpr std::int64_t kHardStaleHours = 168;

// Times of the handover tables are strftime('%Y-%m-%dT%H:%M:%fZ', ...) texts
// and compare as text. ?1 is the stale modifier, ?2 the hard one.
constexpr std::string_view kSelectAbandoned = R"sql(
SELECT h.run_id, h.source_session_id, h.source_workspace_path, h.source_branch, h.phase, h.status, h.updated_at
FROM handover_runs h
LEFT JOIN sessions s ON s.id = h.target_session_id
WHERE h.updated_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
  AND (
    (h.status IN ('failed', 'cancelled') AND h.updated_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1))
    OR (h.status = 'active' AND h.updated_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?1)
        AND (h.target_session_id IS NULL OR s.id IS NULL OR (s.status = 'closed' AND COALESCE(s.was_open, 0) = 0)))
    OR (h.status = 'active' AND h.updated_at <= strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?2))
  )
ORDER BY h.updated_at ASC
)sql";

constexpr std::string_view kArchiveRun = R"sql(
INSERT OR REPLACE INTO handover_runs_released (
  run_id, source_session_id, target_session_id, source_workspace_path, source_workspace_key, source_branch,
  target_provider, phase, status, recovery_snapshot, created_at, updated_at, released_at, release_reason)
SELECT run_id, source_session_id, target_session_id, source_workspace_path, source_workspace_key, source_branch,
  target_provider, phase, status, recovery_snapshot, created_at, updated_at,
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?2
FROM handover_runs WHERE run_id = ?1
)sql";

std::string hours_modifier(std::int64_t hours) { return fmt::format("-{} hours", hours); }

std::string release_reason(const AbandonedHandoverLock& lock) {
  if (lock.blocked_restore) {
    return fmt::format("abandoned workspace ownership: no progress since {} (blocked source session restore)",
                       lock.updated_at);
  }
  return fmt::format("abandoned recovery tombstone: no progress since {}", lock.updated_at);
}

Result<std::vector<AbandonedHandoverLock>> select_abandoned(Connection& connection, std::int64_t stale_after_hours) {
  QZ_TRY(Statement scan, with_context(connection.prepare(kSelectAbandoned), "Prepare ownership heal scan failed: "));
  QZ_TRY_VOID(with_context(scan.bind_all(hours_modifier(stale_after_hours), hours_modifier(kHardStaleHours)),
                           "Scan abandoned ownership failed: "));
  std::vector<AbandonedHandoverLock> locks;
  while (true) {
    QZ_TRY(bool row, with_context(scan.step(), "Read abandoned ownership failed: "));
    if (!row) break;
    AbandonedHandoverLock lock;
    lock.run_id = scan.get<std::string>(0);
    lock.source_session_id = scan.get<std::string>(1);
    lock.source_workspace_path = scan.get<std::string>(2);
    lock.source_branch = scan.get<std::optional<std::string>>(3);
    lock.phase = scan.get<std::string>(4);
    lock.status = scan.get<std::string>(5);
    lock.updated_at = scan.get<std::string>(6);
    lock.blocked_restore = lock.status == "active";
    locks.push_back(std::move(lock));
  }
  return locks;
}

Result<void> release_one(Connection& connection, const AbandonedHandoverLock& lock) {
  auto archived = connection.execute(kArchiveRun, lock.run_id, release_reason(lock));
  if (!archived.has_value()) {
    return fail(AppError::database(
        fmt::format("Archive released ownership {} failed: {}", lock.run_id, archived.error().message)));
  }
  if (*archived != 1) {
    return fail(AppError::database(fmt::format("Ownership lock {} vanished before it could be archived", lock.run_id)));
  }
  auto deleted = connection.execute("DELETE FROM handover_runs WHERE run_id = ?1", lock.run_id);
  if (!deleted.has_value()) {
    return fail(AppError::database(
        fmt::format("Release ownership lock {} failed: {}", lock.run_id, deleted.error().message)));
  }
  if (*deleted != 1) {
    return fail(AppError::database(fmt::format("Ownership lock {} failed removal verification", lock.run_id)));
  }
  return {};
}

struct ActiveWorkspace {
  std::string run_id;
  std::string path;
  std::optional<std::string> key;
};

Result<std::vector<ActiveWorkspace>> read_active_workspaces(Connection& connection) {
  QZ_TRY(Statement read,
         with_context(connection.prepare("SELECT run_id, source_workspace_path, source_workspace_key FROM handover_runs "
                                         "WHERE status = 'active'"),
                      "Read legacy workspace keys failed: "));
  std::vector<ActiveWorkspace> rows;
  constexpr std::string_view kDecode = "Decode legacy workspace keys failed: ";
  while (true) {
    QZ_TRY(bool row, with_context(read.step(), kDecode));
    if (!row) break;
    const Row columns(read);
    QZ_TRY(std::string run_id, with_context(columns.text(0), kDecode));
    QZ_TRY(std::string path, with_context(columns.text(1), kDecode));
    // The stored key is read only to skip a run whose key is already
    // current; one that cannot be read is simply written again.
    auto key = columns.optional_text(2);
    rows.push_back({std::move(run_id), std::move(path), key.has_value() ? std::move(*key) : std::nullopt});
  }
  return rows;
}

Result<void> normalize_keys(Connection& connection) {
  // Read everything before the first change.
  QZ_TRY(std::vector<ActiveWorkspace> rows, read_active_workspaces(connection));
  constexpr std::string_view kLead = "Normalize legacy workspace key failed: ";
  // On a file that already has the one-active-run-per-workspace index, two
  // active runs whose paths have come to name the same folder (a link
  // re-pointed, a folder moved) would make the key update itself break the
  // index and stop every start. The index is re-created right after this, by
  // the step that fails such duplicates. A file whose keys are all current
  // keeps its index (rebuilding it at every start would cost a table scan).
  bool index_dropped = false;
  auto drop_index_once = [&]() -> Result<void> {
    if (index_dropped) return {};
    index_dropped = true;
    QZ_TRY_VOID(with_context(connection.execute("DROP INDEX IF EXISTS idx_handover_runs_active_workspace"), kLead));
    return {};
  };
  for (const ActiveWorkspace& row : rows) {
    auto key = canonicalize_display_path(row.path);
    if (key.has_value() && row.key == *key) continue;  // already current: the update would change nothing
    QZ_TRY_VOID(drop_index_once());
    if (key.has_value()) {
      QZ_TRY_VOID(with_context(
          connection.execute("UPDATE handover_runs SET source_workspace_key = ?1 WHERE run_id = ?2", *key, row.run_id),
          kLead));
    } else {
      QZ_TRY_VOID(with_context(connection.execute("UPDATE handover_runs SET status = 'failed', "
                                                  "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE run_id = ?1",
                                                  row.run_id),
                               kLead));
    }
  }
  return {};
}

}  // namespace handover_ownership_detail

Result<std::vector<AbandonedHandoverLock>> release_abandoned_handover_ownership(Connection& connection,
                                                                                 std::int64_t stale_after_hours) {
  using namespace handover_ownership_detail;
  if (stale_after_hours < 0) return fail(AppError::database("stale_after_hours must not be negative"));
  QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection), "Begin ownership heal failed: "));
  // Any failure from here leaves through the transaction's rollback: either
  // every selected run is released or none is.
  QZ_TRY(std::vector<AbandonedHandoverLock> locks, select_abandoned(connection, stale_after_hours));
  for (const AbandonedHandoverLock& lock : locks) QZ_TRY_VOID(release_one(connection, lock));
  QZ_TRY_VOID(with_context(transaction.commit(), "Commit ownership heal failed: "));
  return locks;
}

Result<void> normalize_handover_workspace_keys(Connection& connection) {
  QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection, Transaction::Mode::kImmediate),
                                               "Begin workspace-key migration failed: "));
  QZ_TRY_VOID(handover_ownership_detail::normalize_keys(connection));
  return with_context(transaction.commit(), "Commit workspace-key migration failed: ");
}

}  // namespace qz::storage::migration
