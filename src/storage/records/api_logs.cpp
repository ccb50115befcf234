/*
 * Writes, lists, prunes and totals api_logs rows, and counts recent sessions per agent. The
 * functions that take a Database run their SQL inside with_connection, while insert_api_log_row
 * works on a connection its caller already holds, and insert_api_log only wraps it. Pruning also
 * shrinks what the summary can total, since both read the same table. The two age-based queries
 * take their bound from api_log_cutoff and compare it as text, so they depend on stored timestamps
 * having the same textual form.
 */
#include "storage/records/api_logs.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/time/time_text.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::storage {

namespace api_logs_detail {

// The placeholders pair by position with the arguments in insert_api_log_row, so a column added or
// moved here must be added or moved there too.
constexpr std::string_view kInsert =
    "INSERT INTO api_logs (id, timestamp, provider, model, session_id, correlation_kind, correlation_id, feature, "
    "input_tokens, output_tokens, cached_input_tokens, reasoning_tokens, cost_usd, cost_usd_known, pricing_source, "
    "outcome, billing, latency_ms, http_status, request_id, success, error_message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)";

// Only priced API-key calls add to a dollar sum; subscription calls are
// counted but never priced.
constexpr std::string_view kGroupByProvider =
    "SELECT provider, COALESCE(SUM(CASE WHEN cost_usd_known = 1 AND billing = 'api_key' THEN cost_usd ELSE 0.0 "
    "END), 0.0), COUNT(*), SUM(CASE WHEN cost_usd_known = 0 AND billing = 'api_key' THEN 1 ELSE 0 END) FROM api_logs "
    "GROUP BY provider ORDER BY provider";
// The column order is what map_group reads: key, priced sum, calls, unpriced calls. A feature with
// one API-key call priced at 0.20, one unpriced API-key call and one subscription call yields
// 0.20, 3 and 1.
constexpr std::string_view kGroupByFeature =
    "SELECT feature, COALESCE(SUM(CASE WHEN cost_usd_known = 1 AND billing = 'api_key' THEN cost_usd ELSE 0.0 "
    "END), 0.0), COUNT(*), SUM(CASE WHEN cost_usd_known = 0 AND billing = 'api_key' THEN 1 ELSE 0 END) FROM api_logs "
    "GROUP BY feature ORDER BY feature";

// Serves both groupings, since their columns line up. A NULL key, or a cost or call count of the
// wrong type, fails the row; an unreadable unpriced count becomes 0 instead, so it cannot cost the
// caller the whole group.
Result<ApiGroupCost, SqlError> map_group(const Row& row) {
  ApiGroupCost group;
  QZ_TRY(group.key, row.text(0));
  QZ_TRY(group.cost, row.real(1));
  QZ_TRY(std::int64_t calls, row.int64(2));
  group.calls = static_cast<std::uint32_t>(calls);
  auto unpriced = row.int64(3);
  group.unpriced_calls = unpriced.has_value() ? static_cast<std::uint32_t>(*unpriced) : 0;
  return group;
}

// Swallows any failure of the query and reports 0, so a caller cannot tell an error from a true
// zero. Use it only for figures the summary may lose.
std::uint32_t count_or_zero(Connection& connection, std::string_view sql) {
  auto count = query_one_value(connection, sql, &Row::int64);
  return count.has_value() ? static_cast<std::uint32_t>(*count) : 0;
}

// Runs one statement per figure, all on the connection it is given, so the caller must hold that
// connection for the whole call. The total cost, the call count and the provider grouping are
// required: a failure there ends the summary at once and discards the figures already read.
Result<ApiCostSummary> summarize_locked(Connection& connection) {
  ApiCostSummary s;
  // SUM over no matching rows is NULL, which Row::real refuses. COALESCE makes it 0.0, so an empty
  // table totals zero instead of failing.
  QZ_TRY(s.total_cost, with_context(query_one_value(connection,
                                                    "SELECT COALESCE(SUM(cost_usd), 0.0) FROM api_logs WHERE "
                                                    "cost_usd_known = 1 AND billing = 'api_key'",
                                                    &Row::real),
                                    "Sum cost failed: "));
  QZ_TRY(std::int64_t total,
         with_context(query_one_value(connection, "SELECT COUNT(*) FROM api_logs", &Row::int64), "Count failed: "));
  s.total_calls = static_cast<std::uint32_t>(total);
  s.unpriced_calls =
      count_or_zero(connection, "SELECT COUNT(*) FROM api_logs WHERE cost_usd_known = 0 AND billing = 'api_key'");
  s.subscription_calls = count_or_zero(connection, "SELECT COUNT(*) FROM api_logs WHERE billing = 'subscription'");
  // MIN over an empty table still returns one row, holding NULL, hence the optional read. An empty
  // table and a failed query both leave oldest_retained unset.
  auto oldest = query_one_value(connection, "SELECT MIN(timestamp) FROM api_logs", &Row::optional_text);
  if (oldest.has_value()) s.oldest_retained = std::move(*oldest);
  QZ_TRY(s.unpriced_models,
         query_list_lenient(connection,
                            "SELECT DISTINCT model FROM api_logs WHERE cost_usd_known = 0 AND billing = 'api_key' "
                            "ORDER BY model",
                            kCommonListSentences, [](const Row& row) { return row.text(0); }));
  QZ_TRY(s.by_provider, query_list(connection, kGroupByProvider, kCommonListSentences, map_group));
  QZ_TRY(s.by_feature, query_list_lenient(connection, kGroupByFeature, kCommonListSentences, map_group));
  return s;
}

}  // namespace api_logs_detail

std::string api_log_cutoff(const time::Clock& clock, std::int64_t days) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  const time::TimePoint now = clock.now();
  // The clock's nanosecond time points reach back only to 1677-09-21, and a
  // span of more than about 106,000 days does not fit in them at all, so the
  // arithmetic stays in whole seconds and a cut-off beyond the range is clamped
  // to its first whole day (a day boundary keeps the calendar split in range).
  const std::int64_t earliest = time::to_unix_seconds(std::chrono::ceil<std::chrono::days>(time::TimePoint::min()));
  const std::int64_t now_seconds = time::to_unix_seconds(now);
  // Comparing in whole days before multiplying also keeps days * kSecondsPerDay from overflowing
  // for huge values. With now at the Unix epoch, earliest lies 106,751 days back: 106,750 days is
  // still subtracted, while 106,751 or more returns the clamped day. A negative value passes this
  // test and gives a cut-off after now.
  if (days >= (now_seconds - earliest) / kSecondsPerDay) {
    return time::rfc3339(time::from_unix_seconds(earliest), time::Fraction::kAuto, time::Offset::kNumericOffset);
  }
  // The part of now below one second is set aside and added back, so the cut-off keeps the clock's
  // precision: 172800.25 seconds minus one day gives 86400.25.
  const auto within_second = now - time::from_unix_seconds(now_seconds);
  const auto cutoff = time::from_unix_seconds(now_seconds - days * kSecondsPerDay) + within_second;
  // The numeric offset matters for the text comparison: '+' sorts before '.', so a whole second
  // sorts below the same second with a fraction, whereas a 'Z' ending would sort above it.
  return time::rfc3339(cutoff, time::Fraction::kAuto, time::Offset::kNumericOffset);
}

Result<void> insert_api_log(Database& database, const ApiLogRecord& record) {
  return database.with_connection([&](Connection& connection) { return insert_api_log_row(connection, record); });
}

Result<void> insert_api_log_row(Connection& connection, const ApiLogRecord& r) {
  const bool success = r.outcome == "ok";
  // Every model request of the process ends here: the statement is cached.
  QZ_TRY(CachedStatement insert, with_context(connection.prepare_cached(api_logs_detail::kInsert), "Insert api_log failed: "));
  // correlation_id is bound twice, as ?5 for session_id and as ?7 for its own column. The order
  // must follow kInsert exactly.
  QZ_TRY_VOID(with_context(execute_with_params(*insert, r.id, r.timestamp, r.provider, r.model, r.correlation_id,
                                               r.correlation_kind, r.correlation_id, r.feature, r.input_tokens,
                                               r.output_tokens, r.cached_input_tokens, r.reasoning_tokens, r.cost_usd,
                                               r.cost_usd_known, r.pricing_source, r.outcome, r.billing, r.latency_ms,
                                               r.http_status, r.request_id, success, r.error_message),
                           "Insert api_log failed: "));
  return {};
}

Result<std::vector<ApiLogEntry>> list_api_log_rows(Database& database) {
  return database.with_connection([&](Connection& connection) {
    // The session_id read here holds the correlation id for rows written by insert_api_log_row.
    // Rows with equal timestamps come back in no fixed order.
    return query_list(connection,
                      "SELECT id, timestamp, provider, model, session_id, input_tokens, output_tokens, cost_usd, "
                      "success, error_message FROM api_logs ORDER BY timestamp DESC",
                      kCommonListSentences, [](const Row& row) -> Result<ApiLogEntry, SqlError> {
                        ApiLogEntry e;
                        QZ_TRY(e.id, row.text(0));
                        QZ_TRY(e.timestamp, row.text(1));
                        QZ_TRY(e.provider, row.text(2));
                        QZ_TRY(e.model, row.text(3));
                        QZ_TRY(e.session_id, row.text(4));
                        QZ_TRY(e.input_tokens, row.uint32(5));
                        QZ_TRY(e.output_tokens, row.uint32(6));
                        QZ_TRY(e.cost_usd, row.real(7));
                        QZ_TRY(e.success, row.flag32(8));
                        QZ_TRY(e.error_message, row.optional_text(9));
                        return e;
                      });
  });
}

Result<std::uint32_t> delete_api_logs_older_than(Database& database, std::uint32_t max_age_days,
                                                 const time::Clock& clock) {
  const std::string cutoff = api_log_cutoff(clock, static_cast<std::int64_t>(max_age_days));
  // The comparison is strict, so a row stamped exactly at the cut-off stays. With max_age_days 0
  // the cut-off is now, and every row with an earlier timestamp goes.
  QZ_TRY(std::int64_t deleted, database.with_connection([&](Connection& connection) {
    return with_context(execute_sql_with_params(connection, "DELETE FROM api_logs WHERE timestamp < ?1", cutoff),
                        "Delete old api_logs failed: ");
  }));
  return static_cast<std::uint32_t>(deleted);
}

Result<ApiCostSummary> summarize_api_costs(Database& database) {
  return database.with_connection(
      [&](Connection& connection) { return api_logs_detail::summarize_locked(connection); });
}

Result<std::vector<std::pair<std::string, std::uint32_t>>> count_sessions_by_agent_since(Database& database,
                                                                                         std::int64_t days,
                                                                                         const time::Clock& clock) {
  // Without the floor at 0, a negative value would move the cut-off past now and leave out
  // sessions just created. The bound is inclusive here, and agents with no session in the window
  // get no entry rather than a zero.
  const std::string cutoff = api_log_cutoff(clock, std::max<std::int64_t>(days, 0));
  return database.with_connection([&](Connection& connection) {
    return query_list(
        connection,
        "SELECT agent_id, COUNT(*) FROM sessions WHERE created_at >= ?1 GROUP BY agent_id ORDER BY "
        "agent_id",
        kCommonListSentences,
        [](const Row& row) -> Result<std::pair<std::string, std::uint32_t>, SqlError> {
          QZ_TRY(std::string agent, row.text(0));
          QZ_TRY(std::int64_t count, row.int64(1));
          return std::pair<std::string, std::uint32_t>(std::move(agent), static_cast<std::uint32_t>(count));
        },
        cutoff);
  });
}

}  // namespace qz::storage
