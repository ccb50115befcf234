/*
 * Writes one session's metrics as rows of the telemetry table, replacing those of its previous
 * write. The metrics become name and value pairs first; then, under the store's lock, one
 * transaction deletes the old rows and inserts the new ones. Each failing step returns its error
 * before the commit.
 */
#include "project_context/session_telemetry_store.hpp"

#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "core/time/time_text.hpp"
#include "project_context/model/context_metrics.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/store/store_database.hpp"
#include "storage/transaction.hpp"

namespace qz::project_context {
namespace {

// 30 days (30 x 86,400 seconds), added to the time of writing to give each row its expiry.
constexpr std::chrono::seconds kMetricLifetime{2592000};

// Limits the value to the signed 64-bit maximum before converting. A double holds whole numbers
// exactly only up to 2^53, so larger values are rounded.
double capped(std::uint64_t value) {
  const auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<double>(std::min(value, largest));
}

// Gives 16 fixed rows, zeros included, and up to two more for times that are known. An absent time
// gets no row, which keeps it distinct from a time of 0.
std::vector<std::pair<std::string_view, double>> metric_rows(const SessionMetrics& m) {
  std::vector<std::pair<std::string_view, double>> rows = {
      {"session.background_maintenance_tokens", capped(m.background_maintenance_tokens)},
      {"session.foreground_injected_tokens", capped(m.foreground_injected_tokens)},
      {"session.phase_tool_tokens", capped(m.phase_tool_tokens)},
      {"session.llm_maintenance_tokens", capped(m.llm_maintenance_tokens)},
      {"session.total_project_context_tokens", capped(m.total_project_context_tokens)},
      {"session.file_reads_before_first_edit", m.file_reads_before_first_edit},
      {"session.searches_before_first_edit", m.searches_before_first_edit},
      {"session.tool_calls_before_first_edit", m.tool_calls_before_first_edit},
      {"session.estimated_avoided_reads", m.estimated_avoided_reads},
      {"session.rework_turns", m.rework_turns},
      {"session.misretrieval_recoveries", m.misretrieval_recoveries},
      {"session.phase_tool_calls", m.phase_tool_calls},
      {"session.reports_accepted", m.reports_accepted},
      {"session.reports_discarded", m.reports_discarded},
      {"session.observed_citation_uses", m.observed_citation_uses},
      {"session.inferred_citation_uses", m.inferred_citation_uses},
  };
  if (m.time_to_first_edit_ms) rows.emplace_back("session.time_to_first_edit_ms", capped(*m.time_to_first_edit_ms));
  if (m.time_to_first_green_ms) rows.emplace_back("session.time_to_first_green_ms", capped(*m.time_to_first_green_ms));
  return rows;
}

}  // namespace

Result<std::uint32_t, ProjectContextError> write_session_metrics(ContextStore& store, std::string_view project_key,
                                                                 std::string_view workspace_key,
                                                                 const SessionMetrics& metrics) {
  const std::string project = bounded_error_text(project_key);
  const std::string workspace = bounded_error_text(workspace_key);
  const std::string session = bounded_error_text(metrics.session_id);
  // A blank workspace key is allowed through, but without a project or session there is nothing to
  // file the rows under, and 0 is returned before the store is locked.
  if (project.empty() || session.empty()) return 0U;
  const std::string bucket = bounded_error_text("session:" + session);
  const auto rows = metric_rows(metrics);
  const auto now = std::chrono::system_clock::now();
  const std::string recorded_at = time::iso_millis(now);
  const std::string expires_at = time::iso_millis(now + kMetricLifetime);

  auto connection = store.lock();
  auto tx = storage::Transaction::begin(*connection);
  if (!tx.has_value()) return fail(store_error(tx.error()));
  // The `session.` filter spares other metrics in the same bucket. Deleting first also removes a
  // time row from an earlier write that the new metrics no longer have.
  if (auto removed = connection->execute(
          "DELETE FROM pc_telemetry WHERE project_key = ?1 AND workspace_key = ?2 AND bucket = ?3 AND metric LIKE "
          "'session.%'",
          project, workspace, bucket);
      !removed.has_value()) {
    return fail(store_error(removed.error()));
  }
  auto insert = connection->prepare(
      "INSERT INTO pc_telemetry (project_key, workspace_key, metric, bucket, value, count, expires_at, recorded_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7)");
  if (!insert.has_value()) return fail(store_error(insert.error()));
  for (const auto& [metric, value] : rows) {
    // One prepared statement serves the whole loop, so it is reset before the next row's values
    // are bound.
    insert->reset();
    if (auto bound = insert->bind_all(project, workspace, std::string(metric), bucket, value, expires_at, recorded_at);
        !bound.has_value()) {
      return fail(store_error(bound.error()));
    }
    if (auto done = insert->run(); !done.has_value()) return fail(store_error(done.error()));
  }
  if (auto committed = tx->commit(); !committed.has_value()) return fail(store_error(committed.error()));
  // The number of rows inserted, 16 to 18, not the number deleted.
  return static_cast<std::uint32_t>(rows.size());
}

}  // namespace qz::project_context
