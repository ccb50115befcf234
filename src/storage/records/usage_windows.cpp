/*
 * Reads and writes two tables of usage limits, one small row per agent and window type and one
 * detailed row per agent, scope, type and length. The detailed table has two write paths: a merge
 * that first settles the window length and then lets the SQL decide whether the update counts, and
 * a replacement that deletes an agent's rows and inserts a list within one transaction. Both store
 * a missing scope as '' and a missing length as -1, because SQLite treats NULLs in a unique key as
 * distinct and the conflict clause would never match them. The row mapper turns those markers back
 * into absent values.
 */
#include "storage/records/usage_windows.hpp"

#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::storage {

namespace usage_windows_detail {

// The two-argument MAX compares the stored and incoming values of one row. With 5000 stored and
// 4000 arriving, resets_at stays 5000 while updated_at still takes the incoming value, so a fresh
// updated_at does not prove that the reset time changed.
constexpr std::string_view kUpsertUsage =
    "INSERT INTO usage_windows (agent_id, window_type, resets_at, updated_at) VALUES (?1, ?2, ?3, ?4) ON "
    "CONFLICT(agent_id, window_type) DO UPDATE SET resets_at = MAX(usage_windows.resets_at, excluded.resets_at), "
    "updated_at = excluded.updated_at";

// One known length stored for the key: the update goes to that row;
// none or several: the unknown length -1.
constexpr std::string_view kResolveDuration = R"sql(
SELECT CASE
WHEN COUNT(DISTINCT window_duration_mins) = 1
THEN MIN(window_duration_mins)
END
FROM account_usage_windows
WHERE agent_id = ?1
AND scope_id = ?2
AND window_type = ?3
AND window_duration_mins >= 0
)sql";

// Updates arrive out of order and from several sources. A newer window
// (reset more than 60 later) replaces the percentages and the warning; an
// older window, or usage that goes backwards within the same window, leaves
// the stored row as it is.
constexpr std::string_view kUpsertAccount = R"sql(
INSERT INTO account_usage_windows (agent_id, scope_id, window_type, window_duration_mins, window_label,
  used_percent, remaining_percent, resets_at, credits_balance, credits_unlimited, plan_type, warning, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)
ON CONFLICT(agent_id, scope_id, window_type, window_duration_mins) DO UPDATE SET
  window_label = COALESCE(excluded.window_label, account_usage_windows.window_label),
  used_percent = CASE
    WHEN excluded.resets_at IS NOT NULL AND account_usage_windows.resets_at IS NOT NULL
         AND excluded.resets_at > account_usage_windows.resets_at + 60 THEN excluded.used_percent
    ELSE COALESCE(excluded.used_percent, account_usage_windows.used_percent) END,
  remaining_percent = CASE
    WHEN excluded.resets_at IS NOT NULL AND account_usage_windows.resets_at IS NOT NULL
         AND excluded.resets_at > account_usage_windows.resets_at + 60 THEN excluded.remaining_percent
    ELSE COALESCE(excluded.remaining_percent, account_usage_windows.remaining_percent) END,
  resets_at = CASE
    WHEN excluded.resets_at IS NULL THEN account_usage_windows.resets_at
    WHEN account_usage_windows.resets_at IS NULL THEN excluded.resets_at
    ELSE MAX(excluded.resets_at, account_usage_windows.resets_at) END,
  credits_balance = COALESCE(excluded.credits_balance, account_usage_windows.credits_balance),
  credits_unlimited = COALESCE(excluded.credits_unlimited, account_usage_windows.credits_unlimited),
  plan_type = COALESCE(excluded.plan_type, account_usage_windows.plan_type),
  warning = CASE
    WHEN excluded.resets_at IS NOT NULL AND account_usage_windows.resets_at IS NOT NULL
         AND excluded.resets_at > account_usage_windows.resets_at + 60 THEN excluded.warning
    ELSE MAX(excluded.warning, account_usage_windows.warning) END,
  updated_at = excluded.updated_at
WHERE NOT (excluded.resets_at IS NOT NULL AND account_usage_windows.resets_at IS NOT NULL
           AND excluded.resets_at < account_usage_windows.resets_at - 60)
  AND (
    (excluded.resets_at IS NOT NULL AND account_usage_windows.resets_at IS NOT NULL
     AND excluded.resets_at > account_usage_windows.resets_at + 60)
    OR NOT (
      (excluded.used_percent IS NOT NULL AND account_usage_windows.used_percent IS NOT NULL
       AND excluded.used_percent < account_usage_windows.used_percent)
      OR (excluded.remaining_percent IS NOT NULL AND account_usage_windows.remaining_percent IS NOT NULL
          AND excluded.remaining_percent > account_usage_windows.remaining_percent)))
)sql";

// Reads columns by position, so the indexes must follow the SELECT list in
// list_account_usage_window_rows. That order differs from the field order of the struct: the
// length is column 3 there but comes after resets_at in the record.
Result<AccountUsageWindow, SqlError> map_account_row(const Row& row) {
  AccountUsageWindow w;
  QZ_TRY(w.agent_id, row.text(0));
  QZ_TRY(std::string scope, row.text(1));
  // A scope written as blanks was trimmed to '' on the way in, so it comes back as absent, not as
  // the original blanks.
  if (!scope.empty()) w.scope_id = std::move(scope);
  QZ_TRY(w.window_type, row.text(2));
  QZ_TRY(std::int64_t duration, row.int64(3));
  // Zero counts as a known length; only negative values mean unknown. The resolving query draws
  // the same line with its >= 0 filter.
  if (duration >= 0) w.window_duration_mins = duration;
  QZ_TRY(w.window_label, row.optional_text(4));
  QZ_TRY(w.used_percent, row.optional_real(5));
  QZ_TRY(w.remaining_percent, row.optional_real(6));
  QZ_TRY(w.resets_at, row.optional_real(7));
  QZ_TRY(w.credits_balance, row.optional_text(8));
  QZ_TRY(std::optional<std::int64_t> unlimited, row.optional_int64(9));
  // NULL stays absent, which keeps "not reported" apart from a stored 0, read as false. Any other
  // number reads as true.
  if (unlimited.has_value()) w.credits_unlimited = *unlimited != 0;
  QZ_TRY(w.plan_type, row.optional_text(10));
  QZ_TRY(w.warning, row.boolean(11));
  QZ_TRY(w.updated_at, row.int64(12));
  return w;
}

// Runs up to two statements on the caller's connection and opens no transaction itself. A failed
// length lookup returns before anything is written.
Result<void> upsert_account_locked(Connection& connection, const AccountUsageWindow& w) {
  const std::string scope(w.scope_id.has_value() ? trim_white_space(*w.scope_id) : std::string_view());
  // Stays -1 unless the record or the stored rows supply a length. If the key has only a 300 row,
  // an update without a length goes to that row; with rows of 300 and 10080 the choice is
  // ambiguous and the update goes to the -1 row. Stored -1 rows are not counted, so 300 beside -1
  // still resolves to 300.
  std::int64_t duration = -1;
  if (w.window_duration_mins.has_value()) {
    duration = *w.window_duration_mins;
  } else {
    // An aggregate without GROUP BY yields one row even when nothing matches, so "no single
    // length" arrives as NULL. That is why the value is read with optional_int64.
    QZ_TRY(std::optional<std::int64_t> resolved,
           with_context(
               query_one_value(connection, kResolveDuration, &Row::optional_int64, w.agent_id, scope, w.window_type),
               "Resolve account_usage_window duration: "));
    if (resolved.has_value()) duration = *resolved;
  }
  // A skipped update is still a success here, so the caller cannot tell it from a stored one. Take
  // a stored reset of 10000 with 40 percent used. A reset of 10061 is a newer window and replaces
  // the percentages, even with NULL; 9939 is older and changes nothing, not even updated_at. At
  // 10030 it is the same window: 35 percent is skipped, 45 is stored and the reset moves to 10030.
  // If either reset is missing, the rows are compared as the same window.
  QZ_TRY_VOID(with_context(
      execute_sql_with_params(connection, kUpsertAccount, w.agent_id, scope, w.window_type, duration, w.window_label,
                              w.used_percent, w.remaining_percent, w.resets_at, w.credits_balance, w.credits_unlimited,
                              w.plan_type, w.warning, w.updated_at),
      "Upsert account_usage_window: "));
  return {};
}

}  // namespace usage_windows_detail

// Insert and update are one statement, so no explicit transaction is needed to keep a concurrent
// writer from slipping between a check and a write.
Result<void> upsert_usage_window(Database& database, std::string_view agent_id, std::string_view window_type,
                                 std::int64_t resets_at, std::int64_t updated_at) {
  return database.with_connection([&](Connection& connection) -> Result<void> {
    QZ_TRY_VOID(with_context(execute_sql_with_params(connection, usage_windows_detail::kUpsertUsage, agent_id,
                                                     window_type, resets_at, updated_at),
                             "Upsert usage_window: "));
    return {};
  });
}

Result<std::vector<UsageWindow>> list_usage_window_rows(Database& database) {
  return database.with_connection([&](Connection& connection) {
    return query_list(connection,
                      "SELECT agent_id, window_type, resets_at, updated_at FROM usage_windows ORDER BY agent_id, "
                      "window_type",
                      ListSentences{"Prepare usage_windows: ", "Query usage_windows: ", "Row: "},
                      [](const Row& row) -> Result<UsageWindow, SqlError> {
                        // The indexes match the four columns selected above; reordering that list
                        // means changing them too. A column that fails to read ends the mapping
                        // with its error.
                        UsageWindow w;
                        QZ_TRY(w.agent_id, row.text(0));
                        QZ_TRY(w.window_type, row.text(1));
                        QZ_TRY(w.resets_at, row.int64(2));
                        QZ_TRY(w.updated_at, row.int64(3));
                        return w;
                      });
  });
}

// Length lookup and write happen inside one with_connection callback, so both use the same
// connection.
Result<void> upsert_account_usage_window(Database& database, const AccountUsageWindow& window) {
  return database.with_connection(
      [&](Connection& connection) { return usage_windows_detail::upsert_account_locked(connection, window); });
}

// Since missing values are stored as '' and -1, rows without a scope come first within an agent,
// and rows of unknown length come first within a scope.
Result<std::vector<AccountUsageWindow>> list_account_usage_window_rows(Database& database) {
  return database.with_connection([&](Connection& connection) {
    return query_list(connection,
                      "SELECT agent_id, scope_id, window_type, window_duration_mins, window_label, used_percent, "
                      "remaining_percent, resets_at, credits_balance, credits_unlimited, plan_type, warning, "
                      "updated_at FROM account_usage_windows ORDER BY agent_id, scope_id, window_duration_mins, "
                      "window_type",
                      ListSentences{"Prepare account_usage_windows: ", "Query account_usage_windows: ", "Row: "},
                      usage_windows_detail::map_account_row);
  });
}

// The delete uses the agent_id argument, but each insert uses the window's own agent_id, so the
// list must hold windows of that same agent. An empty list is valid and leaves the agent with no
// rows.
Result<void> replace_account_usage_windows(Database& database, std::string_view agent_id,
                                           const std::vector<AccountUsageWindow>& windows) {
  // The agent's old rows are gone by the time this runs, so a conflict comes from two list entries
  // with one key, for example scopes "a" and " a", which are equal once trimmed. The later entry
  // overwrites all non-key columns, NULLs included, with no COALESCE to keep earlier values.
  constexpr std::string_view kInsert = R"sql(
INSERT INTO account_usage_windows (agent_id, scope_id, window_type, window_duration_mins, window_label,
  used_percent, remaining_percent, resets_at, credits_balance, credits_unlimited, plan_type, warning, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)
ON CONFLICT(agent_id, scope_id, window_type, window_duration_mins) DO UPDATE SET
  window_label = excluded.window_label, used_percent = excluded.used_percent,
  remaining_percent = excluded.remaining_percent, resets_at = excluded.resets_at,
  credits_balance = excluded.credits_balance, credits_unlimited = excluded.credits_unlimited,
  plan_type = excluded.plan_type, warning = excluded.warning, updated_at = excluded.updated_at
)sql";
  return database.with_connection([&](Connection& connection) -> Result<void> {
    // Begun before the delete, so that a failing insert cannot leave the agent with an empty or
    // partial set. Each early return below leaves the transaction uncommitted.
    QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection), "Begin replace tx: "));
    QZ_TRY_VOID(with_context(
        execute_sql_with_params(connection, "DELETE FROM account_usage_windows WHERE agent_id = ?1", agent_id),
        "Clear account_usage_windows: "));
    for (const AccountUsageWindow& w : windows) {
      const std::string scope(w.scope_id.has_value() ? trim_white_space(*w.scope_id) : std::string_view{});
      // A missing length is stored as -1 without consulting stored rows, unlike in the merge: the
      // agent's earlier rows have just been deleted.
      QZ_TRY_VOID(with_context(
          execute_sql_with_params(connection, kInsert, w.agent_id, scope, w.window_type,
                                  w.window_duration_mins.value_or(-1), w.window_label, w.used_percent,
                                  w.remaining_percent, w.resets_at, w.credits_balance, w.credits_unlimited,
                                  w.plan_type, w.warning, w.updated_at),
          "Insert account_usage_window: "));
    }
    // The commit can fail as well, so success is reported only after it has gone through.
    QZ_TRY_VOID(with_context(transaction.commit(), "Commit replace tx: "));
    return {};
  });
}

}  // namespace qz::storage
