/*
 * Checks how API call logs are stored, totalled and aged out, and how sessions are counted per
 * agent over a span of days. Rows go in through insert_api_log, or as plain SQL for sessions, and
 * the summary, list, delete and count functions are then run on the same RecordsFile. Calls that
 * depend on the time take a ManualClock, so cut-offs are exact strings. The tests build up state
 * step by step: deletions and counts depend on the rows left by the lines before them.
 */
#include "storage/records/api_logs.hpp"

#include <limits>

#include "storage/records/records_test_support.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

// Builds a record with the fields the tests do not vary already filled in. The provider follows
// from the model: "gpt" gives openai, anything else anthropic.
ApiLogRecord log(std::string_view id, std::string_view timestamp, std::string_view model, double cost, bool known,
                 std::string_view billing = "api_key", std::string_view feature = "changelog") {
  ApiLogRecord r;
  r.id = id;
  r.timestamp = timestamp;
  r.provider = model == "gpt" ? "openai" : "anthropic";
  r.model = model;
  r.correlation_id = "session-1";
  r.correlation_kind = "session";
  r.feature = feature;
  r.input_tokens = 10;
  r.output_tokens = 20;
  r.cost_usd = cost;
  r.cost_usd_known = known;
  r.outcome = "ok";
  r.billing = billing;
  return r;
}

TEST(ApiLogs, SummaryPricesOnlyKnownApiKeyCalls) {
  RecordsFile file;
  // With no rows the summary is still a success: zero cost, no oldest timestamp and no groups.
  auto empty = summarize_api_costs(file.db);
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->total_cost, 0.0);
  EXPECT_FALSE(empty->oldest_retained.has_value());
  EXPECT_TRUE(empty->by_provider.empty());

  ASSERT_THAT(insert_api_log(file.db, log("1", "2024-01-02T00:00:00+00:00", "gpt", 1.5, true)), IsOk());
  // The oldest call is inserted second, so oldest_retained must come from the timestamps and not
  // from insertion order. Its cost of 9.0 is marked unknown and must not reach a total.
  ASSERT_THAT(insert_api_log(file.db, log("2", "2024-01-01T00:00:00+00:00", "gpt", 9.0, false)), IsOk());
  ASSERT_THAT(
      insert_api_log(file.db, log("3", "2024-01-03T00:00:00+00:00", "claude", 4.0, true, "subscription", "digest")),
      IsOk());
  ApiLogRecord partial = log("4", "2024-01-04T00:00:00+00:00", "claude", 0.25, true);
  partial.outcome = "partial";
  partial.error_message = "cut short";
  ASSERT_THAT(insert_api_log(file.db, partial), IsOk());
  auto summary = summarize_api_costs(file.db);
  ASSERT_THAT(summary, IsOk());
  // 1.5 from call 1 plus 0.25 from call 4. Call 2 has no known price and call 3, at 4.0, is
  // covered by a subscription.
  EXPECT_DOUBLE_EQ(summary->total_cost, 1.75);
  EXPECT_EQ(summary->total_calls, 4U);
  EXPECT_EQ(summary->unpriced_calls, 1U);
  EXPECT_THAT(summary->unpriced_models, ElementsAre("gpt"));
  EXPECT_EQ(summary->subscription_calls, 1U);
  EXPECT_EQ(summary->oldest_retained, "2024-01-01T00:00:00+00:00");
  // The numbers are cost, calls and unpriced calls. Anthropic has two calls but only 0.25, since
  // the subscription call counts as a call, adds no cost and is not unpriced.
  EXPECT_THAT(summary->by_provider,
              ElementsAre(ApiGroupCost{"anthropic", 0.25, 2, 0}, ApiGroupCost{"openai", 1.5, 2, 1}));
  EXPECT_THAT(summary->by_feature,
              ElementsAre(ApiGroupCost{"changelog", 1.75, 3, 1}, ApiGroupCost{"digest", 0.0, 1, 0}));
  // success is 1 for outcome "ok" and 0 for "partial". session_id equals correlation_id although
  // log() never sets it; these records have the correlation kind "session".
  EXPECT_THAT(file.rows("SELECT id, success, session_id = correlation_id FROM api_logs ORDER BY id"),
              ElementsAre("1|1|1", "2|1|1", "3|1|1", "4|0|1"));
  auto listed = list_api_log_rows(file.db);
  ASSERT_THAT(listed, IsOk());
  // Newest timestamp first, so call 4 leads.
  EXPECT_EQ(listed->front().id, "4");
  EXPECT_EQ(listed->front().error_message, "cut short");
  EXPECT_FALSE(listed->front().success);
  // An id already present is refused, not overwritten.
  EXPECT_THAT(insert_api_log(file.db, log("1", "t", "gpt", 0, true)),
              HasError(db_error("Insert api_log failed: UNIQUE constraint failed: api_logs.id")));
}

TEST(ApiLogs, CleanupAndPerAgentCountsUseTheClock) {
  RecordsFile file;
  time::ManualClock clock(time::from_unix_seconds(1717243200));  // 2024-06-01T12:00:00Z
  EXPECT_EQ(api_log_cutoff(clock, 1), "2024-05-31T12:00:00+00:00");
  ASSERT_THAT(insert_api_log(file.db, log("old", "2024-05-01T00:00:00+00:00", "gpt", 0, true)), IsOk());
  ASSERT_THAT(insert_api_log(file.db, log("new", "2024-06-01T11:00:00+00:00", "gpt", 0, true)), IsOk());
  // 4000000000 does not fit a signed 32-bit integer. Wrapped, it would be negative and move the
  // cut-off into the future, deleting both rows; instead nothing is old enough.
  EXPECT_THAT(delete_api_logs_older_than(file.db, 4000000000U, clock), HasValue(0U));
  // Seven days back is 2024-05-25T12:00, so only "old" goes. With 0 days the cut-off is the
  // present, 12:00, and "new" from 11:00 goes as well.
  EXPECT_THAT(delete_api_logs_older_than(file.db, 7, clock), HasValue(1U));
  EXPECT_THAT(delete_api_logs_older_than(file.db, 0, clock), HasValue(1U));

  file.sql(
      "INSERT INTO sessions (id, name, project_path, created_at, agent_id) VALUES "
      "('a', 'n', '/p', '2024-06-01T10:00:00+00:00', 'codex'), ('b', 'n', '/p', '2024-05-01T00:00:00+00:00', "
      "'claude_code'), ('c', 'n', '/p', '2024-06-01T11:59:59+00:00', 'codex')");
  using Counts = std::vector<std::pair<std::string, std::uint32_t>>;
  // One day back is 2024-05-31T12:00: sessions a and c are later, b is not. A negative span gives
  // an empty list rather than an error, and the largest one takes in all three sessions.
  EXPECT_THAT(count_sessions_by_agent_since(file.db, 1, clock), HasValue(Counts{{"codex", 2}}));
  EXPECT_THAT(count_sessions_by_agent_since(file.db, -5, clock), HasValue(Counts{}));
  EXPECT_THAT(count_sessions_by_agent_since(file.db, std::numeric_limits<std::int64_t>::max(), clock),
              HasValue(Counts{{"claude_code", 1}, {"codex", 2}}));
}

// Spans past about 106,000 days no longer fit the clock's nanoseconds; the
// cut-off is reckoned in seconds and clamped to the clock's first whole day.
TEST(ApiLogs, CutoffFarBackIsClampedToTheClocksRange) {
  time::ManualClock clock(time::from_unix_seconds(1717243200));  // 2024-06-01T12:00:00Z
  struct Case {
    std::int64_t days;
    const char* cutoff;
  };
  // 2^63 nanoseconds is just under 106,752 days, so the first case is the first whole day count
  // that would overflow. 126,625 days are still subtracted exactly; one more would be noon on
  // 1677-09-22, but the clamp gives that day's midnight, as it does for the largest span.
  const Case cases[] = {
      {106'752, "1732-02-21T12:00:00+00:00"},
      {126'625, "1677-09-23T12:00:00+00:00"},
      {126'626, "1677-09-22T00:00:00+00:00"},
      {std::numeric_limits<std::int64_t>::max(), "1677-09-22T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(api_log_cutoff(clock, c.days), c.cutoff);
  }
  // Milliseconds of the present carry over into a far cut-off; the fraction is written only when
  // there is one.
  clock.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(api_log_cutoff(clock, 106'752), "1732-02-21T12:00:00.250+00:00");
}

}  // namespace
}  // namespace qz::storage
