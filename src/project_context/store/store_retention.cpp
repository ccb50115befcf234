#include "project_context/store/store_retention.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "project_context/store/store_database.hpp"
#include "storage/transaction.hpp"

namespace qz::project_context {

namespace {

std::uint64_t journal_bytes(const ContextStore& store) {
  std::error_code error;
  const auto size = std::filesystem::file_size(store.journal_path(), error);
  return error ? 0 : size;
}

}  // namespace

Result<RetentionReport, ProjectContextError> prune_store_retention(ContextStore& store, std::uint32_t days) {
  const auto cutoff =
      time::iso_millis(std::chrono::system_clock::now() - std::chrono::hours(24) * std::max<std::uint32_t>(days, 1));
  RetentionReport report;
  auto connection = store.lock();
  auto tx = storage::Transaction::begin(*connection, storage::Transaction::Mode::kImmediate);
  if (!tx.has_value()) return fail(store_error(tx.error()));
  std::vector<std::int64_t> rowids;
  {
    auto statement = connection->prepare(
        "SELECT rowid FROM pc_claims WHERE status = 'invalidated' AND updated_at < ?1 ORDER BY rowid");
    if (!statement.has_value()) return fail(store_error(statement.error()));
    if (auto bound = statement->bind_all(cutoff); !bound.has_value()) return fail(store_error(bound.error()));
    while (true) {
      auto row = statement->step();
      if (!row.has_value()) return fail(store_error(row.error()));
      if (!*row) break;
      rowids.push_back(statement->get<std::int64_t>(0));
    }
  }
  for (const auto rowid : rowids) {
    for (const char* sql : {"DELETE FROM pc_claims_fts WHERE rowid = ?1", "DELETE FROM pc_claim_paths WHERE claim_rowid = ?1",
                            "DELETE FROM pc_evidence_refs WHERE claim_id = (SELECT id FROM pc_claims WHERE rowid = ?1)",
                            "DELETE FROM pc_claims WHERE rowid = ?1"}) {
      if (auto done = connection->execute(sql, rowid); !done.has_value()) return fail(store_error(done.error()));
    }
  }
  for (const char* sql : {"DELETE FROM pc_invalidations WHERE occurred_at < ?1",
                          "DELETE FROM pc_jobs WHERE outcome <> 'running' AND started_at < ?1",
                          "DELETE FROM pc_telemetry WHERE expires_at IS NOT NULL AND expires_at < ?1",
                          "DELETE FROM pc_usage WHERE day < substr(?1, 1, 10)"}) {
    if (auto done = connection->execute(sql, cutoff); !done.has_value()) return fail(store_error(done.error()));
  }
  if (auto committed = tx->commit(); !committed.has_value()) return fail(store_error(committed.error()));
  report.claims_removed = static_cast<std::uint32_t>(std::min<std::size_t>(rowids.size(), UINT32_MAX));
  return report;
}

DiskReport enforce_disk_ceiling(ContextStore& store, std::uint64_t ceiling_bytes, std::uint32_t days) {
  DiskReport report;
  report.ceiling_bytes = ceiling_bytes;
  report.threshold_bytes = ceiling_bytes / 10 * 9 + (ceiling_bytes % 10) * 9 / 10;
  report.bytes_before = store_disk_bytes(store) + journal_bytes(store);
  report.bytes_after = report.bytes_before;
  if (report.bytes_before < report.threshold_bytes) return report;
  if (auto pruned = prune_store_retention(store, days); !pruned.has_value()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "project context retention prune skipped: {}", pruned.error().display());
  }
  (void)wal_checkpoint_store(store);
  report.pruned = true;
  report.bytes_after = store_disk_bytes(store) + journal_bytes(store);
  report.degraded = report.bytes_after >= report.threshold_bytes;
  return report;
}

}  // namespace qz::project_context
