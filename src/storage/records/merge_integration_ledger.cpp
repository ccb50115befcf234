/*
 * Lists merge integration runs and ends them in two ways: dismissal deletes a finished run,
 * release turns an active one into a cancelled one. Both writes follow the same path: check the
 * arguments, take the connection, begin a transaction, read and decode the row, compare revision
 * and status, write, read back, commit. The revision acts as an optimistic lock: the caller passes
 * the one it last saw, and a mismatch stops the write. Commit comes last, so a check that fails on
 * the way returns before anything is made permanent.
 */
#include "storage/records/merge_integration_ledger.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "core/app_error.hpp"
#include "core/time/time_text.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/merge_integration/merge_integration_rules.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"
#include "storage/transaction.hpp"

namespace qz::storage {

namespace merge_integration_ledger_detail {

AppError invalid_run(std::string_view detail) { return invalid_merge_integration_run(detail); }

Result<void> check_run_request(std::string_view run_id, std::int64_t expected_revision) {
  QZ_TRY_VOID(check_ledger_text("run_id", run_id, kMergeLedgerIdLimit));
  // Refusing values below 1 also means that 0 cannot be passed to say "whatever revision is
  // stored".
  if (expected_revision < 1) return fail(invalid_run("expected_revision must be at least 1"));
  return {};
}

// Carries both revisions: a caller that holds 3 while the row is at 5 reads "expected 3, found 5"
// and can tell that its view is stale.
AppError compare_and_swap_failed(std::string_view run_id, std::int64_t expected, std::int64_t stored) {
  return AppError::database(fmt::format(
      "Merge integration run {} revision compare-and-swap failed: expected {}, found {}", run_id, expected, stored));
}

// Reads and decodes the row inside the caller's transaction.
Result<std::optional<std::pair<MergeIntegrationLedgerRow, StoredMergeIntegrationRun>>> read_decoded(
    Connection& connection, std::string_view run_id) {
  QZ_TRY(std::optional<MergeIntegrationLedgerRow> row, read_merge_integration_run(connection, run_id));
  // Absence is a success with an empty optional, while a row that exists but cannot be decoded is
  // a failure. The callers turn absence into their own error.
  if (!row.has_value()) return std::nullopt;
  QZ_TRY(StoredMergeIntegrationRun stored, decode_merge_integration_row(*row));
  // The raw row travels with the decoded run because the callers test the status column on the
  // former and take the revision and run from the latter.
  return std::make_optional(std::make_pair(std::move(*row), std::move(stored)));
}

AppError run_not_found(std::string_view run_id) {
  return AppError::database(fmt::format("Merge integration run not found: {}", run_id));
}

Result<void> dismiss_locked(Connection& connection, std::string_view run_id, std::int64_t expected_revision) {
  // Immediate mode takes SQLite's write lock at the start, so no other connection can change the
  // row between the read and the delete below.
  QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection, Transaction::Mode::kImmediate),
                                               "Begin merge integration dismissal failed: "));
  QZ_TRY(auto found, read_decoded(connection, run_id));
  if (!found.has_value()) return fail(run_not_found(run_id));
  const auto& [row, stored] = *found;
  // Compared before the status, so a stale caller hears of the revision conflict even if the run
  // is also active.
  if (stored.revision != expected_revision) {
    return fail(compare_and_swap_failed(run_id, expected_revision, stored.revision));
  }
  if (row.status != "completed" && row.status != "cancelled") {
    return fail(AppError::database(
        fmt::format("Merge integration run {} is active and cannot be dismissed", run_id)));
  }
  // The WHERE clause repeats the revision and status tests made above, so the statement by itself
  // cannot delete a run that is active or has moved on.
  QZ_TRY(std::int64_t deleted,
         with_context(execute_sql_with_params(connection,
                                              "DELETE FROM merge_integration_runs WHERE run_id = ?1 AND revision = ?2 "
                                              "AND status IN ('completed', 'cancelled')",
                                              run_id, expected_revision),
                      "Dismiss merge integration run failed: "));
  QZ_TRY(std::optional<MergeIntegrationLedgerRow> left, read_merge_integration_run(connection, run_id));
  // Both facts are required: exactly one row deleted, and no row left under this id. Either one
  // missing returns before the commit.
  if (deleted != 1 || left.has_value()) {
    return fail(AppError::database(
        fmt::format("Merge integration run {} dismissal failed read-back verification", run_id)));
  }
  QZ_TRY_VOID(with_context(transaction.commit(), "Commit merge integration dismissal failed: "));
  return {};
}

Result<StoredMergeIntegrationRun> release_locked(Connection& connection, std::string_view run_id,
                                                 std::int64_t expected_revision, const std::string& now) {
  // The write lock is held from here to the commit, so the revision compared below is still the
  // stored one when the UPDATE runs.
  QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection, Transaction::Mode::kImmediate),
                                               "Begin merge integration release failed: "));
  QZ_TRY(auto found, read_decoded(connection, run_id));
  if (!found.has_value()) return fail(run_not_found(run_id));
  const auto& [row, stored] = *found;
  if (stored.revision != expected_revision) {
    return fail(compare_and_swap_failed(run_id, expected_revision, stored.revision));
  }
  // Releasing at revision 4 stores revision 5. A repeat with 4 already fails the comparison above;
  // a repeat with 5 gets this far and is refused as terminal.
  if (row.status != "active") {
    return fail(AppError::database(fmt::format("Merge integration run {} is already terminal ({})", run_id, row.status)));
  }
  // Adding 1 to the largest int64 is signed overflow, which is undefined in C++, so this test has
  // to stay ahead of the addition.
  if (expected_revision == std::numeric_limits<std::int64_t>::max()) {
    return fail(invalid_run("expected_revision cannot be incremented safely"));
  }
  // Every other field of the run is kept as stored.
  MergeIntegrationRun released = stored.run;
  // The payload holds its own phase and status, so both change here, and the UPDATE writes the
  // same word to the status column. Changing only one side would leave the row contradicting
  // itself.
  released.phase = "cancelled";
  released.status = "cancelled";
  released.updated_at = now;
  // Encoding comes before the UPDATE, so a run that the encoder refuses ends here with nothing
  // written.
  QZ_TRY(const std::string payload_text, encode_merge_integration_payload(released));
  const std::int64_t new_revision = expected_revision + 1;
  // Writes revision, status, payload and updated_at only. As created_at is untouched, the released
  // run keeps its place in the listing order.
  QZ_TRY(std::int64_t updated,
         with_context(execute_sql_with_params(connection,
                                              "UPDATE merge_integration_runs SET revision = ?3, status = 'cancelled', "
                                              "payload_json = ?4, updated_at = ?5 "
                                              "WHERE run_id = ?1 AND revision = ?2 AND status = 'active'",
                                              run_id, expected_revision, new_revision, payload_text, now),
                      fmt::format("Release merge integration run {} failed: ", run_id)));
  // Zero rows means that the WHERE clause no longer matched the id, revision and active status
  // together.
  if (updated != 1) {
    return fail(AppError::database(fmt::format(
        "Merge integration run {} lost revision {} ownership during release", run_id, expected_revision)));
  }
  QZ_TRY(auto read_back, read_decoded(connection, run_id));
  // Decoding the stored row again and comparing it with the intended run shows that the payload
  // survives the round trip. The has_value test must stay first, since the operands after it
  // dereference the optional.
  if (!read_back.has_value() || read_back->first.status != "cancelled" || read_back->second.revision != new_revision ||
      !(read_back->second.run == released)) {
    return fail(AppError::database(
        fmt::format("Merge integration run {} release failed read-back verification", run_id)));
  }
  QZ_TRY_VOID(with_context(transaction.commit(), "Commit merge integration release failed: "));
  // Hands out the run as read back from the table, so the caller gets the new revision to use in a
  // later dismissal.
  return std::move(read_back->second);
}

}  // namespace merge_integration_ledger_detail

namespace detail = merge_integration_ledger_detail;

Result<void> check_ledger_text(std::string_view field, std::string_view text, std::size_t limit) {
  return check_required_text(field, text, limit);
}

// The fallback is "active": an unfamiliar or empty status maps there, not to a finished status,
// which is what dismissal requires.
std::string_view ledger_status_for(std::string_view run_status) {
  if (run_status == "completed") return "completed";
  if (run_status == "cancelled") return "cancelled";
  return "active";
}

Result<std::vector<StoredMergeIntegrationRun>> list_merge_integration_runs(Database& database,
                                                                          bool include_finished) {
  constexpr ListSentences kSentences{"Prepare merge integration ledger query failed: ",
                                     "Query merge integration ledger failed: ",
                                     "Decode merge integration ledger row failed: "};
  // The column list is shared with the read by run id, because both feed
  // map_merge_integration_ledger_row, which goes by position. The run_id key settles ties, so runs
  // created at the same instant keep a stable order.
  const std::string sql = fmt::format("SELECT {} FROM merge_integration_runs {} ORDER BY created_at ASC, run_id ASC",
                                      kMergeIntegrationLedgerColumns,
                                      include_finished ? "" : "WHERE status = 'active'");
  // Only the copy of the rows holds the database lock; decoding them does not need it.
  QZ_TRY(auto rows,
         database.with_connection([&](Connection& connection) -> Result<std::vector<MergeIntegrationLedgerRow>> {
           return query_list(connection, sql, kSentences, map_merge_integration_ledger_row);
         }));
  std::vector<StoredMergeIntegrationRun> runs;
  runs.reserve(rows.size());
  for (const auto& row : rows) {
    QZ_TRY(auto decoded, decode_merge_integration_row(row));
    runs.push_back(std::move(decoded));
  }
  return runs;
}

Result<void> dismiss_merge_integration_run(Database& database, std::string_view run_id,
                                           std::int64_t expected_revision) {
  QZ_TRY_VOID(detail::check_run_request(run_id, expected_revision));
  return database.with_connection(
      [&](Connection& connection) { return detail::dismiss_locked(connection, run_id, expected_revision); });
}

Result<StoredMergeIntegrationRun> release_stranded_merge_integration_run(Database& database, std::string_view run_id,
                                                                        std::int64_t expected_revision,
                                                                        const time::Clock& clock) {
  QZ_TRY_VOID(detail::check_run_request(run_id, expected_revision));
  // Taken before the connection is awaited, so it marks the request and not the moment of the
  // write. The one string goes into both the payload and the updated_at column, which therefore
  // agree exactly.
  const std::string now = time::rfc3339(clock.now(), time::Fraction::kMillis, time::Offset::kZ);
  return database.with_connection(
      [&](Connection& connection) { return detail::release_locked(connection, run_id, expected_revision, now); });
}

}  // namespace qz::storage
