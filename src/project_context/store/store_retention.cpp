/*
 * Deletes aged packet records and telemetry from a store and reports on its disk use.
 * enforce_disk_ceiling measures the database and journal, and only at or above 90 % of the ceiling
 * calls prune_store_retention, checkpoints and measures again. The prune can also be called alone
 * and holds the store's connection for its whole transaction.
 */
#include "project_context/store/store_retention.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "project_context/store/store_database.hpp"
#include "storage/transaction.hpp"

namespace qz::project_context {

namespace {

// A journal that is missing or cannot be measured counts as 0 bytes, so a store without one can
// still be measured.
std::uint64_t journal_bytes(const ContextStore& store) {
  std::error_code error;
  const auto size = std::filesystem::file_size(store.journal_path(), error);
  return error ? 0 : size;
}

}  // namespace

Result<std::uint64_t, ProjectContextError> prune_store_retention(ContextStore& store, std::uint32_t days) {
  const auto now = std::chrono::system_clock::now();
  // Times are compared as text in the SQL, so the stored columns must sort like iso_millis output.
  // With 30 days, a run on 31 December gives a cutoff on 1 December at the same time of day; 0
  // days gives one day back.
  const auto cutoff = time::iso_millis(now - std::chrono::hours(24) * std::max<std::uint32_t>(days, 1));
  const auto current = time::iso_millis(now);
  // Citations and packet items go before their compilations: their
  // conditions look the compilations up.
  struct Step {
    std::string_view sql;
    // Refers to cutoff or current, which outlive the array; a temporary string here would dangle.
    const std::string& bound;
  };
  const std::array<Step, 5> steps = {{
      {"DELETE FROM pc_citations WHERE created_at < ?1 OR compilation_id IN (SELECT id FROM pc_compilations WHERE "
       "created_at < ?1)",
       cutoff},
      {"DELETE FROM pc_packet_items WHERE compilation_id IN (SELECT id FROM pc_compilations WHERE created_at < ?1)",
       cutoff},
      {"DELETE FROM pc_compilations WHERE created_at < ?1", cutoff},
      {"DELETE FROM pc_telemetry WHERE recorded_at < ?1", cutoff},
      {"UPDATE pc_compilations SET packet_text = NULL WHERE packet_text IS NOT NULL AND expires_at < ?1", current},
  }};
  auto connection = store.lock();
  // Immediate mode takes the write lock at the start, so the steps do not begin as a read and fail
  // later when they need to write. The transaction is declared after the connection and is
  // therefore destroyed first, while the connection is still held.
  auto tx = storage::Transaction::begin(*connection, storage::Transaction::Mode::kImmediate);
  if (!tx.has_value()) return fail(store_error(tx.error()));
  std::uint64_t changed = 0;
  for (const auto& step : steps) {
    auto done = connection->execute(step.sql, step.bound);
    if (!done.has_value()) return fail(store_error(done.error()));
    // A negative count would turn into a huge number in the unsigned sum, so it is taken as 0.
    // Texts that are already NULL are excluded by the last step and not counted again.
    changed += static_cast<std::uint64_t>(std::max<std::int64_t>(*done, 0));
  }
  if (auto committed = tx->commit(); !committed.has_value()) return fail(store_error(committed.error()));
  return changed;
}

DiskReport enforce_disk_ceiling(ContextStore& store, std::uint64_t ceiling_bytes, std::uint32_t days) {
  DiskReport report;
  report.ceiling_bytes = ceiling_bytes;
  // Dividing first avoids overflow for very large ceilings, and the second term restores the part
  // lost from the remainder: 25 gives 2 * 9 + 5 * 9 / 10 = 22. The default 262144000 gives
  // 235929600. A ceiling of 0 gives 0, so the prune then runs at any size.
  report.threshold_bytes = ceiling_bytes / 10 * 9 + (ceiling_bytes % 10) * 9 / 10;
  report.bytes_before = store_disk_bytes(store) + journal_bytes(store);
  report.bytes_after = report.bytes_before;
  if (report.bytes_before < report.threshold_bytes) return report;
  if (auto pruned = prune_store_retention(store, days); pruned.has_value()) {
    report.pruned_rows = *pruned;
  } else {
    QZ_LOG_DEBUG("quillarbor_lib::project_context::telemetry", "project context retention prune skipped: {}",
                 pruned.error().display());
  }
  (void)wal_checkpoint_store(store);
  // Set even when the prune failed, so it tells that the threshold was reached and a prune
  // attempted, not that rows went.
  report.prune_ran = true;
  report.bytes_after = store_disk_bytes(store) + journal_bytes(store);
  // The journal counts towards the size but is not shortened here, so a large journal alone can
  // keep this true after a successful prune.
  report.degraded = report.bytes_after >= report.threshold_bytes;
  return report;
}

}  // namespace qz::project_context
