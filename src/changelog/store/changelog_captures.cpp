/*
 * Stores a turn's changelog entry with the private material for its summary, and guards that
 * summary so it is written once. Capture and entry are inserted together; a claim then moves the
 * capture from pending (version 0) to summarizing (version 1), and a completion moves it to
 * complete (version 2) and writes the summary into the entry. Both moves are conditional updates
 * whose count of changed rows tells whether the caller was entitled to them. A claim needs the
 * nonce stored at insertion, a completion the version the claim returned.
 */
#include "changelog/store/changelog_captures.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::changelog {

namespace changelog_captures_detail {

// Columns 0 to 10 come from the capture and 11 to 29 from the entry; map_claimed reads them by
// position, so both must change together. The join also compares sessions, so a capture cannot
// bring back an entry of another session.
constexpr std::string_view kClaimedCapture =
    "SELECT cc.id, cc.entry_id, cc.session_id, cc.implementation_evidence, cc.user_prompt, cc.assistant_summary, "
    "cc.tools_used, cc.session_mode, cc.has_verified_changes, cc.attributable_commit_subject, cc.version, ce.id, "
    "ce.session_id, ce.timestamp, ce.headline, ce.description, ce.category, ce.files_changed, ce.turn_index, "
    "ce.technical_details, ce.tools_summary, ce.lines_added, ce.lines_removed, ce.tests_added, ce.commit_hash, "
    "ce.branch, ce.snapshot_tree, ce.file_stats, ce.base_tree, ce.repeat_count FROM changelog_captures cc JOIN "
    "changelog_entries ce ON ce.id = cc.entry_id AND ce.session_id = cc.session_id WHERE cc.id = ?1";

// The WHERE clause is the whole check: a wrong nonce, another session or a capture already claimed
// changes no row. Testing and changing in one statement leaves no gap in which two callers could
// both claim.
constexpr std::string_view kClaimCapture =
    "UPDATE changelog_captures SET state = 'summarizing', version = version + 1 WHERE id = ?1 AND nonce = ?2 AND "
    "session_id = ?3 AND state = 'pending' AND version = 0";

// Takes the version the claim handed out: a claim turns 0 into 1, and a completion carrying 1
// turns it into 2. A second completion finds the state complete and changes nothing.
constexpr std::string_view kCompleteCapture =
    "UPDATE changelog_captures SET state = 'complete', version = version + 1 WHERE id = ?1 AND session_id = ?2 AND "
    "entry_id = ?3 AND state = 'summarizing' AND version = ?4";

// Only the summary's own fields are replaced; turn, files, line counts and commit stay as
// captured.
constexpr std::string_view kUpdateClaimedEntry =
    "UPDATE changelog_entries SET headline = ?3, description = ?4, category = ?5, technical_details = ?6, "
    "tools_summary = ?7 WHERE id = ?1 AND session_id = ?2";

Result<ClaimedChangelogCapture, storage::SqlError> map_claimed(const storage::Row& row) {
  ClaimedChangelogCapture c;
  QZ_TRY(c.id, row.text(0));
  QZ_TRY(c.entry_id, row.text(1));
  QZ_TRY(c.session_id, row.text(2));
  QZ_TRY(c.implementation_evidence, row.text(3));
  QZ_TRY(c.user_prompt, row.text(4));
  QZ_TRY(c.assistant_summary, row.text(5));
  QZ_TRY(c.tools_used, row.text(6));
  QZ_TRY(c.session_mode, row.text(7));
  QZ_TRY(c.has_verified_changes, row.boolean(8));
  QZ_TRY(c.attributable_commit_subject, row.optional_text(9));
  QZ_TRY(c.version, row.int64(10));
  QZ_TRY(c.entry, store::map_changelog_entry_row(row, 11));
  return c;
}

// repeat_count is selected when a claimed entry is loaded but not given here, so a new row gets
// the column's default.
constexpr std::string_view kInsertEntry =
    "INSERT INTO changelog_entries (id, session_id, timestamp, headline, description, category, files_changed, "
    "turn_index, technical_details, tools_summary, lines_added, lines_removed, tests_added, commit_hash, branch, "
    "snapshot_tree, file_stats, base_tree) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
    "?16, ?17, ?18)";

// State and version are fixed here to the pair kClaimCapture looks for; a capture inserted with
// any other could not be claimed.
constexpr std::string_view kInsertCapture =
    "INSERT INTO changelog_captures (id, nonce, entry_id, session_id, implementation_evidence, user_prompt, "
    "assistant_summary, tools_used, session_mode, has_verified_changes, attributable_commit_subject, state, version, "
    "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'pending', 0, ?12)";

// Both rows belong to one transaction, and each failure returns before the commit. The entry goes
// in first, so the capture names a row that is already there, and both carry the same timestamp.
Result<store::ChangelogEntryRow> capture_locked(storage::Connection& connection, const ChangelogCaptureInput& c) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin changelog capture failed: "));
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection, kInsertEntry, c.entry_id, c.session_id, c.timestamp, c.headline,
                                       c.description, c.category, c.files_changed, c.turn_index, c.technical_details,
                                       c.tools_summary, c.lines_added, c.lines_removed, c.tests_added, c.commit_hash,
                                       c.branch, c.snapshot_tree, c.file_stats, c.base_tree),
      "Insert captured changelog entry failed: "));
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection, kInsertCapture, c.capture_id, c.nonce, c.entry_id, c.session_id,
                                       c.implementation_evidence, c.user_prompt, c.assistant_summary, c.tools_used,
                                       c.session_mode, c.has_verified_changes, c.attributable_commit_subject,
                                       c.timestamp),
      "Insert private changelog capture failed: "));
  // Read inside the transaction, so a row that cannot be loaded also keeps the insertion from
  // being committed.
  QZ_TRY(store::ChangelogEntryRow entry,
         storage::with_context(store::read_changelog_entry(connection, c.entry_id, c.session_id),
                               "Load inserted changelog capture failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit changelog capture failed: "));
  return entry;
}

Result<ClaimedChangelogCapture> claim_locked(storage::Connection& connection, std::string_view capture_id,
                                             std::string_view nonce, std::string_view session_id) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin changelog summary claim failed: "));
  // Every turn's summary claims once: the statements are cached.
  QZ_TRY(storage::CachedStatement claim,
         storage::with_context(connection.prepare_cached(kClaimCapture), "Claim changelog summary failed: "));
  QZ_TRY(std::int64_t changed,
         storage::with_context(storage::execute_with_params(*claim, capture_id, nonce, session_id),
                               "Claim changelog summary failed: "));
  // The one message covers an unknown id, a wrong nonce, another session and a repeated claim; the
  // caller cannot tell them apart.
  if (changed != 1) return fail(AppError::database("Invalid or already-consumed changelog capture"));
  QZ_TRY(storage::CachedStatement load,
         storage::with_context(connection.prepare_cached(kClaimedCapture), "Load claimed changelog capture failed: "));
  // Loaded after the update, so the version in the result is already 1, the value the completion
  // has to bring back. If the load fails, the claim is not committed and the capture stays
  // pending.
  QZ_TRY(ClaimedChangelogCapture claimed, storage::with_context(storage::query_one_row(*load, map_claimed, capture_id),
                                                                "Load claimed changelog capture failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit changelog summary claim failed: "));
  return claimed;
}

// The two updates of a completion, inside the caller's transaction.
Result<void> complete_in_transaction(storage::Connection& connection, const ChangelogSummaryCompletion& c) {
  // The state goes first, as it decides whether this caller may write at all: a stale version ends
  // here with the entry untouched.
  QZ_TRY(storage::CachedStatement complete, storage::with_context(connection.prepare_cached(kCompleteCapture),
                                                                  "Complete changelog summary state failed: "));
  QZ_TRY(
      std::int64_t state_changed,
      storage::with_context(storage::execute_with_params(*complete, c.capture_id, c.session_id, c.entry_id, c.version),
                            "Complete changelog summary state failed: "));
  if (state_changed != 1) return fail(AppError::database("Stale or already-completed changelog summary"));
  QZ_TRY(storage::CachedStatement update, storage::with_context(connection.prepare_cached(kUpdateClaimedEntry),
                                                                "Update claimed changelog entry failed: "));
  QZ_TRY(
      std::int64_t entry_changed,
      storage::with_context(storage::execute_with_params(*update, c.entry_id, c.session_id, c.headline, c.description,
                                                         c.category, c.technical_details, c.tools_summary),
                            "Update claimed changelog entry failed: "));
  // The capture is already marked complete at this point, so the caller must undo that on failure,
  // by not committing or by rolling back to a savepoint.
  if (entry_changed != 1) return fail(AppError::database("Claimed changelog entry no longer exists"));
  return {};
}

Result<void> complete_locked(storage::Connection& connection, const ChangelogSummaryCompletion& c) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin changelog summary completion failed: "));
  QZ_TRY_VOID(complete_in_transaction(connection, c));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit changelog summary completion failed: "));
  return {};
}

// Writes the request's log row and the completion in one transaction, yet lets the log row outlive
// a refused completion. The two outcomes go into out; the returned result speaks only for the
// transaction itself, so a stale completion can still return success here.
Result<void> complete_logged_locked(storage::Connection& connection, const storage::ApiLogRecord& log,
                                    const ChangelogSummaryCompletion& c, LoggedCompletion& out) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin changelog summary completion failed: "));
  // Inserted before the savepoint, so undoing the completion leaves it in place. Its failure is
  // kept in out.log and does not stop the completion.
  out.log = storage::insert_api_log_row(connection, log);
  QZ_TRY_VOID(storage::with_context(connection.execute_batch("SAVEPOINT changelog_completion"),
                                    "Begin changelog summary completion failed: "));
  out.completion = complete_in_transaction(connection, c);
  if (!out.completion) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open, which is why the RELEASE below
    // runs on both paths.
    QZ_TRY_VOID(storage::with_context(connection.execute_batch("ROLLBACK TO changelog_completion"),
                                      "Undo changelog summary completion failed: "));
  }
  QZ_TRY_VOID(storage::with_context(connection.execute_batch("RELEASE changelog_completion"),
                                    "Commit changelog summary completion failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit changelog summary completion failed: "));
  return {};
}

}  // namespace changelog_captures_detail

Result<store::ChangelogEntryRow> insert_changelog_capture(storage::Database& database,
                                                          const ChangelogCaptureInput& input) {
  return database.with_connection(
      [&](storage::Connection& connection) { return changelog_captures_detail::capture_locked(connection, input); });
}

Result<std::optional<LatestChangelogCapture>> load_latest_changelog_capture(storage::Database& database,
                                                                            std::string_view session_id) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(read_latest_changelog_capture(connection, session_id),
                                 "Load latest changelog capture failed: ");
  });
}

Result<ClaimedChangelogCapture> claim_changelog_summary(storage::Database& database, std::string_view capture_id,
                                                        std::string_view nonce, std::string_view session_id) {
  return database.with_connection([&](storage::Connection& connection) {
    return changelog_captures_detail::claim_locked(connection, capture_id, nonce, session_id);
  });
}

Result<void> complete_changelog_summary(storage::Database& database, const ChangelogSummaryCompletion& completion) {
  return database.with_connection([&](storage::Connection& connection) {
    return changelog_captures_detail::complete_locked(connection, completion);
  });
}

LoggedCompletion complete_changelog_summary_logged(storage::Database& database, const storage::ApiLogRecord& log,
                                                   const ChangelogSummaryCompletion& completion) {
  LoggedCompletion out{{}, {}};
  auto ran = database.with_connection([&](storage::Connection& connection) {
    return changelog_captures_detail::complete_logged_locked(connection, log, completion, out);
  });
  // A transaction that did not commit wrote neither.
  if (!ran) {
    // Replaces what the callback set: a log row and a completion that both went well still count
    // as failed when the commit fails.
    out.log = fail(ran.error());
    out.completion = fail(ran.error());
  }
  return out;
}

Result<std::optional<LatestChangelogCapture>, storage::SqlError> read_latest_changelog_capture(
    storage::Connection& connection, std::string_view session_id) {
  // The highest turn wins, not the newest capture: one of turn 7 beats one of turn 5 made later,
  // and created_at only settles equal turns. The state is not looked at, so a capture still
  // pending can be answered; a session without captures gives none.
  return storage::query_optional_row(
      connection,
      "SELECT cc.entry_id, cc.user_prompt, cc.has_verified_changes, cc.created_at FROM changelog_captures cc JOIN "
      "changelog_entries ce ON ce.id = cc.entry_id AND ce.session_id = cc.session_id WHERE cc.session_id = ?1 ORDER "
      "BY ce.turn_index DESC, cc.created_at DESC LIMIT 1",
      [](const storage::Row& row) -> Result<LatestChangelogCapture, storage::SqlError> {
        LatestChangelogCapture latest;
        QZ_TRY(latest.entry_id, row.text(0));
        QZ_TRY(latest.user_prompt, row.text(1));
        QZ_TRY(latest.has_verified_changes, row.boolean(2));
        QZ_TRY(latest.created_at, row.text(3));
        return latest;
      },
      session_id);
}

}  // namespace qz::changelog
