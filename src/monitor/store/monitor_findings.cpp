/*
 * Keeps one row per project and fingerprint in monitor_findings and moves it through its statuses.
 * A scan batch opens a transaction and sends its events one by one through the upsert, which looks
 * the row up, inserts or adds to it, and reads it back; the watermarks follow before the commit.
 * User status changes take another path: the requested name is checked first, then the stored
 * status is read, tested against the transition table and updated. Both paths and the listing
 * share one column list and one row mapper, whose orders must agree.
 */
#include "monitor/store/monitor_findings.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/ids/ids.hpp"
#include "core/white_space.hpp"
#include "monitor/store/filtered_list.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::monitor {

namespace monitor_findings_detail {

// map_monitor_finding_row reads these columns by position, 0 for id up to 17 for updated_at, so a
// column added or moved here needs the same change there.
constexpr std::string_view kFindingColumns =
    "id, project_path, source_id, environment, fingerprint, severity, title, sample, occurrences, first_seen, "
    "last_seen, status, diagnosis, session_id, fix_branch, regressed_count, created_at, updated_at";

// Built on the first call and kept for the program's life, so the returned reference stays valid.
const std::string& select_by_id() {
  static const std::string sql = fmt::format("SELECT {} FROM monitor_findings WHERE id = ?1", kFindingColumns);
  return sql;
}

// Any text other than the two named ones, the empty string included, ranks 0 and so can never
// replace a stored severity.
int severity_rank(std::string_view severity) {
  if (severity == "critical") return 2;
  if (severity == "error") return 1;
  return 0;
}

// A scan batch runs the statements below once per event or watermark, so
// they are taken from the connection's statement cache.
template <class... Args>
Result<void> run_cached(storage::Connection& connection, std::string_view sql, std::string_view lead,
                        const Args&... args) {
  // Preparing and executing share one lead, so the error text doesn't tell which of the two steps
  // failed.
  QZ_TRY(storage::CachedStatement statement, storage::with_context(connection.prepare_cached(sql), lead));
  QZ_TRY_VOID(storage::with_context(storage::execute_with_params(*statement, args...), lead));
  return {};
}

// The writers compute values in SQL, such as the summed occurrences, so the row is read back
// instead of being patched in memory.
Result<MonitorFindingRow> reload(storage::Connection& connection, std::string_view id) {
  QZ_TRY(storage::CachedStatement select,
         storage::with_context(connection.prepare_cached(select_by_id()), "Reload monitor_finding: "));
  return storage::with_context(storage::query_one_row(*select, map_monitor_finding_row, id),
                               "Reload monitor_finding: ");
}

// ?10 is the event's seen_at and fills first_seen, last_seen, created_at and updated_at alike. The
// count starts at the event's new_occurrences, not at 1. Returns the fresh id for the caller's
// reload.
Result<std::string> insert_finding(storage::Connection& connection, const MonitorEventInput& event) {
  std::string id = ids::new_uuid_v4();
  QZ_TRY_VOID(run_cached(connection,
                         "INSERT INTO monitor_findings (id, project_path, source_id, environment, fingerprint, "
                         "severity, title, sample, occurrences, first_seen, last_seen, status, diagnosis, "
                         "session_id, fix_branch, regressed_count, created_at, updated_at) VALUES (?1, ?2, ?3, "
                         "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, 'new', '', '', '', 0, ?10, ?10)",
                         "Insert monitor_finding: ", id, event.project_path, event.source_id, event.environment,
                         event.fingerprint, event.severity, event.title, event.sample, event.new_occurrences,
                         event.seen_at));
  return id;
}

// Adds the event's count in SQL and leaves title, source_id, environment and first_seen as the
// first event set them. For an ignored finding the sample, severity and status stay untouched too,
// so new events don't bring it back.
Result<void> add_to_finding(storage::Connection& connection, const MonitorFindingRow& stored,
                            const MonitorEventInput& event) {
  if (stored.status == "ignored") {
    // An ignored finding only keeps counting.
    return run_cached(connection,
                      "UPDATE monitor_findings SET occurrences = occurrences + ?2, last_seen = ?3, updated_at = ?3 "
                      "WHERE id = ?1",
                      "Update monitor_finding: ", stored.id, event.new_occurrences, event.seen_at);
  }
  // Only a strictly higher rank replaces the stored text: stored 'error' (1) with event 'critical'
  // (2) becomes 'critical', while an event of rank 0 leaves 'error' in place.
  const std::string& severity =
      severity_rank(event.severity) > severity_rank(stored.severity) ? event.severity : stored.severity;
  // Only 'resolved' regresses. With regressed_count 1, the next event makes the row 'regressed'
  // with count 2; the event after that finds 'regressed' and leaves the count at 2 until the
  // finding is resolved again.
  const bool regressed = stored.status == "resolved";
  return run_cached(connection,
                    "UPDATE monitor_findings SET occurrences = occurrences + ?2, last_seen = ?3, updated_at = ?3, "
                    "sample = ?4, severity = ?6, status = CASE WHEN ?5 THEN 'regressed' ELSE status END, "
                    "regressed_count = regressed_count + (CASE WHEN ?5 THEN 1 ELSE 0 END) WHERE id = ?1",
                    "Update monitor_finding: ", stored.id, event.new_occurrences, event.seen_at, event.sample,
                    regressed, severity);
}

// An unchanged status is accepted, which lets a caller store a diagnosis, session or branch
// without moving the finding.
bool transition_allowed(std::string_view current, std::string_view requested) {
  if (current == requested) return true;
  struct Transitions {
    std::string_view from;
    std::array<std::string_view, 4> to;
  };
  // Rows are padded with empty strings to the array's width of four. No row leads to 'regressed'.
  // From 'resolved' a user can only go to 'investigating', and from 'ignored' only back to 'new'.
  static constexpr std::array<Transitions, 7> kTransitions{{
      {"new", {"triaged", "ignored", "investigating", "resolved"}},
      {"triaged", {"ignored", "investigating", "resolved", ""}},
      {"investigating", {"triaged", "ignored", "fix_proposed", "resolved"}},
      {"fix_proposed", {"ignored", "investigating", "resolved", ""}},
      {"resolved", {"investigating", "", "", ""}},
      {"ignored", {"new", "", "", ""}},
      {"regressed", {"triaged", "ignored", "investigating", "resolved"}},
  }};
  for (const auto& row : kTransitions) {
    if (row.from != current) continue;
    for (std::string_view to : row.to) {
      // Without the empty test, an empty request would match the padding of the shorter rows.
      if (!to.empty() && to == requested) return true;
    }
  }
  // Also reached when the stored status has no row in the table: such a finding can't be moved.
  return false;
}

// Must run before the transition check, which accepts equal statuses: asking for 'regressed' on a
// finding that is already 'regressed' would otherwise pass. Names are compared exactly, case
// included.
Result<void> check_requested_status(std::string_view status) {
  if (status == "regressed") {
    return fail(AppError::database("Finding status 'regressed' is system-only (set by the upsert regression rule)"));
  }
  static constexpr std::array<std::string_view, 6> kSettable = {"new",          "triaged",  "investigating",
                                                               "fix_proposed", "resolved", "ignored"};
  for (std::string_view settable : kSettable) {
    if (settable == status) return {};
  }
  return fail(AppError::database(fmt::format("Unknown finding status '{}'", status)));
}

// Reads, checks and writes on the one connection its caller holds, so the transition is judged
// against the status just read. An unknown id is an error, not an empty result.
Result<MonitorFindingRow> update_status_locked(storage::Connection& connection, std::string_view id,
                                               std::string_view status, std::optional<std::string_view> diagnosis,
                                               std::optional<std::string_view> session_id,
                                               std::optional<std::string_view> fix_branch, std::int64_t updated_at) {
  QZ_TRY(std::optional<MonitorFindingRow> found,
         storage::with_context(storage::query_optional_row(connection, select_by_id(), map_monitor_finding_row, id),
                               "Query monitor_finding: "));
  if (!found.has_value()) return fail(AppError::database(fmt::format("Monitor finding '{}' not found", id)));
  if (!transition_allowed(found->status, status)) {
    return fail(AppError::database(fmt::format("Illegal finding transition '{}' -> '{}'", found->status, status)));
  }
  // An absent optional reaches COALESCE as NULL and keeps the stored text; a present but empty
  // string is not NULL and clears it. updated_at changes even when the status stays the same.
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection,
                                       "UPDATE monitor_findings SET status = ?1, diagnosis = COALESCE(?2, diagnosis), "
                                       "session_id = COALESCE(?3, session_id), fix_branch = COALESCE(?4, fix_branch), "
                                       "updated_at = ?5 WHERE id = ?6",
                                       status, diagnosis, session_id, fix_branch, updated_at, id),
      "Update monitor_finding: "));
  // No transaction: a failed re-read is reported though the change is stored.
  return reload(connection, id);
}

Result<std::vector<MonitorFindingRow>> list_locked(storage::Connection& connection,
                                                   const MonitorFindingFilter& filter) {
  // Each filter that is set adds one condition, and both time bounds are inclusive: since 100 and
  // until 200 keep findings last seen at 100 and at 200. ORDER BY has to be appended after the
  // last condition.
  FilteredSelect select(fmt::format("SELECT {} FROM monitor_findings", kFindingColumns));
  if (filter.project_path.has_value()) select.filter("project_path = ?", *filter.project_path);
  if (filter.status.has_value()) select.filter("status = ?", *filter.status);
  if (filter.since.has_value()) select.filter("last_seen >= ?", *filter.since);
  if (filter.until.has_value()) select.filter("last_seen <= ?", *filter.until);
  select.append(" ORDER BY last_seen DESC");
  constexpr storage::ListSentences kSentences{"Prepare list findings: ", "Query findings: ", "Row iterate: "};
  return select.list(connection, kSentences, map_monitor_finding_row);
}

}  // namespace monitor_findings_detail

// The indexes follow kFindingColumns. The first column that can't be read ends the mapping with
// its error, so no half-filled row is returned.
Result<MonitorFindingRow, storage::SqlError> map_monitor_finding_row(const storage::Row& row) {
  MonitorFindingRow f;
  QZ_TRY(f.id, row.text(0));
  QZ_TRY(f.project_path, row.text(1));
  QZ_TRY(f.source_id, row.text(2));
  QZ_TRY(f.environment, row.text(3));
  QZ_TRY(f.fingerprint, row.text(4));
  QZ_TRY(f.severity, row.text(5));
  QZ_TRY(f.title, row.text(6));
  QZ_TRY(f.sample, row.text(7));
  QZ_TRY(f.occurrences, row.int64(8));
  QZ_TRY(f.first_seen, row.int64(9));
  QZ_TRY(f.last_seen, row.int64(10));
  QZ_TRY(f.status, row.text(11));
  QZ_TRY(f.diagnosis, row.text(12));
  QZ_TRY(f.session_id, row.text(13));
  QZ_TRY(f.fix_branch, row.text(14));
  QZ_TRY(f.regressed_count, row.int64(15));
  QZ_TRY(f.created_at, row.int64(16));
  QZ_TRY(f.updated_at, row.int64(17));
  return f;
}

// The source is not part of the key: the same fingerprint from two sources of a project lands in
// one finding, which keeps the source_id of the first.
Result<MonitorFindingRow> upsert_monitor_finding(storage::Connection& connection, const MonitorEventInput& event,
                                                 bool* inserted) {
  using namespace monitor_findings_detail;
  // Both halves of the lookup key must hold text; a blank one is refused before any SQL runs.
  if (is_blank(event.project_path) || is_blank(event.fingerprint)) {
    return fail(AppError::database("Monitor event requires project_path and fingerprint"));
  }
  static const std::string lookup =
      fmt::format("SELECT {} FROM monitor_findings WHERE project_path = ?1 AND fingerprint = ?2", kFindingColumns);
  // Declared outside the block so the row outlives the lookup statement, which is released before
  // the write and the reload take theirs.
  std::optional<MonitorFindingRow> stored;
  {
    QZ_TRY(storage::CachedStatement find,
           storage::with_context(connection.prepare_cached(lookup), "Query monitor_finding: "));
    QZ_TRY(stored, storage::with_context(storage::query_optional_row(*find, map_monitor_finding_row, event.project_path,
                                                                     event.fingerprint),
                                         "Query monitor_finding: "));
  }
  std::string id;
  if (stored.has_value()) {
    QZ_TRY_VOID(add_to_finding(connection, *stored, event));
    id = stored->id;
  } else {
    QZ_TRY(id, insert_finding(connection, event));
  }
  // `stored` is the row as it was before the write, so its absence means this call created the
  // finding.
  if (inserted != nullptr) *inserted = !stored.has_value();
  return reload(connection, id);
}

// On a conflict the incoming values replace the stored ones without comparison, so an offset can
// also go back, say from 500 to 0. item_key is not checked for blanks.
Result<void> upsert_monitor_watermark(storage::Connection& connection, const MonitorWatermarkRow& watermark) {
  if (is_blank(watermark.source_id)) return fail(AppError::database("Monitor watermark requires source_id"));
  return monitor_findings_detail::run_cached(
      connection,
      "INSERT INTO monitor_watermarks (source_id, item_key, byte_offset, last_ts, updated_at) VALUES (?1, ?2, ?3, ?4, "
      "?5) ON CONFLICT(source_id, item_key) DO UPDATE SET byte_offset = excluded.byte_offset, last_ts = "
      "excluded.last_ts, updated_at = excluded.updated_at",
      "Upsert monitor_watermark: ", watermark.source_id, watermark.item_key, watermark.byte_offset, watermark.last_ts,
      watermark.updated_at);
}

Result<std::vector<MonitorFindingRow>> record_monitor_scan_batch(storage::Database& database,
                                                                 const std::vector<MonitorEventInput>& events,
                                                                 const std::vector<MonitorWatermarkRow>& watermarks,
                                                                 std::vector<bool>* inserted) {
  // Entries must line up with the events, so leftovers of an earlier call are dropped. After a
  // failure the vector may hold flags for rows that were rolled back; read it only on success.
  if (inserted != nullptr) inserted->clear();
  return database.with_connection([&](storage::Connection& connection) -> Result<std::vector<MonitorFindingRow>> {
    QZ_TRY(storage::Transaction transaction,
           storage::with_context(storage::Transaction::begin(connection), "Begin scan batch: "));
    std::vector<MonitorFindingRow> findings;
    findings.reserve(events.size());
    // Later events see the rows of earlier ones. Two events with one new fingerprint and counts 3
    // and 2 return the same id twice, with occurrences 3 then 5 and flags true then false.
    for (const MonitorEventInput& event : events) {
      bool was_inserted = false;
      QZ_TRY(MonitorFindingRow finding, upsert_monitor_finding(connection, event, &was_inserted));
      if (inserted != nullptr) inserted->push_back(was_inserted);
      findings.push_back(std::move(finding));
    }
    // Sharing the transaction with the findings keeps a read position from advancing past events
    // whose findings were not stored.
    for (const MonitorWatermarkRow& watermark : watermarks)
      QZ_TRY_VOID(upsert_monitor_watermark(connection, watermark));
    // Every early return above leaves the transaction uncommitted, which undoes the batch.
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit scan batch: "));
    return findings;
  });
}

Result<MonitorFindingRow> update_monitor_finding_status(storage::Database& database, std::string_view id,
                                                        std::string_view status,
                                                        std::optional<std::string_view> diagnosis,
                                                        std::optional<std::string_view> session_id,
                                                        std::optional<std::string_view> fix_branch,
                                                        std::int64_t updated_at) {
  // Depends on the argument alone, so a bad name is refused without taking the connection.
  QZ_TRY_VOID(monitor_findings_detail::check_requested_status(status));
  return database.with_connection([&](storage::Connection& connection) {
    return monitor_findings_detail::update_status_locked(connection, id, status, diagnosis, session_id, fix_branch,
                                                         updated_at);
  });
}

Result<std::vector<MonitorFindingRow>> list_monitor_findings(storage::Database& database,
                                                             const MonitorFindingFilter& filter) {
  return database.with_connection(
      [&](storage::Connection& connection) { return monitor_findings_detail::list_locked(connection, filter); });
}

}  // namespace qz::monitor
