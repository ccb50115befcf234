// The API-call log's views on a real main database: the JSON forms the
// settings views read, a summary that never adds an unknown price, and the
// sessions per agent of the last days.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "assistant/api_usage.hpp"
#include "core/json/codec.hpp"
#include "support/session_database.hpp"

namespace qz::assistant {
namespace {

class ApiUsageTest : public ::testing::Test {
 protected:
  storage::Database& database() { return *db_.database(); }
  // The id must be a letter and one digit, because the digit becomes the day: "a3" is stamped
  // 2026-12-03. Ids therefore also set the time order of the rows. The success column follows from
  // the outcome, so the two cannot disagree.
  void log(const std::string& id, const std::string& provider, const std::string& feature, const std::string& model,
           double cost, int known, const std::string& billing, const std::string& outcome = "ok") {
    db_.sql("INSERT INTO api_logs (id, timestamp, provider, model, session_id, feature, input_tokens, output_tokens, "
            "cost_usd, cost_usd_known, billing, outcome, success) VALUES ('" +
            id + "', '2026-12-0" + id.substr(1) + "T10:00:00+00:00', '" + provider + "', '" + model + "', 's1', '" +
            feature + "', 1000, 500, " + std::to_string(cost) + ", " + std::to_string(known) + ", '" + billing +
            "', '" + outcome + "', " + (outcome == "ok" ? "1" : "0") + ")");
  }
  qz::testing::SessionDatabase db_;
};

TEST_F(ApiUsageTest, AnEmptyLog) {
  EXPECT_EQ(json::encode_text(get_api_logs(database()).value()), "[]");
  // With no rows the sums are zero, the lists are empty arrays and the oldest timestamp is null,
  // so a reader gets the same fields as for a full log.
  EXPECT_EQ(json::encode_text(get_api_cost_summary(database()).value()),
            R"({"totalCost":0.0,"totalCalls":0,"unpricedCalls":0,"unpricedModels":[],"subscriptionCalls":0,)"
            R"("oldestRetained":null,"byProvider":[],"byFeature":[]})");
  EXPECT_EQ(cleanup_api_logs(database(), 0).value(), 0U);
}

// A subscription row is counted but never priced; an unknown price is
// counted as unpriced however much it says; a known 0.0 is priced.
TEST_F(ApiUsageTest, TheSummaryKeepsUnknownPricesApart) {
  log("a1", "anthropic", "assistant_chat", "claude-x", 0.0105, 1, "api_key");
  log("a2", "anthropic", "changelog_turn", "claude-x", 2.5, 1, "subscription");
  log("a3", "openai", "assistant_chat", "gpt-y", 9.0, 0, "api_key", "cancelled");
  log("a4", "openai", "assistant_chat", "gpt-y", 1.0, 0, "api_key");
  log("a5", "openai", "assistant_chat", "gpt-free", 0.0, 1, "api_key");
  // Only a1 adds to the total of 0.0105: a2's 2.5 is covered by a subscription, the 9.0 and 1.0 of
  // a3 and a4 are unknown prices, and a5 adds a known zero. Two unpriced calls name gpt-y once.
  // The subscription row still counts as a call of its provider and feature, without being
  // unpriced there.
  EXPECT_EQ(json::encode_text(get_api_cost_summary(database()).value()),
            R"({"totalCost":0.0105,"totalCalls":5,"unpricedCalls":2,"unpricedModels":["gpt-y"],)"
            R"("subscriptionCalls":1,"oldestRetained":"2026-12-01T10:00:00+00:00",)"
            R"("byProvider":[{"provider":"anthropic","cost":0.0105,"calls":2,"unpricedCalls":0},)"
            R"({"provider":"openai","cost":0.0,"calls":3,"unpricedCalls":2}],)"
            R"("byFeature":[{"feature":"assistant_chat","cost":0.0105,"calls":4,"unpricedCalls":2},)"
            R"({"feature":"changelog_turn","cost":0.0,"calls":1,"unpricedCalls":0}]})");
  const std::string logs = json::encode_text(get_api_logs(database()).value());
  // The newest row comes first. The expected text runs to the closing brace, so it pins the
  // complete field list of an entry; feature, billing and outcome are not in it.
  EXPECT_THAT(logs, ::testing::StartsWith(R"([{"id":"a5","timestamp":"2026-12-05T10:00:00+00:00","provider":"openai",)"
                                          R"("model":"gpt-free","sessionId":"s1","inputTokens":1000,"outputTokens":500,)"
                                          R"("costUsd":0.0,"success":true,"errorMessage":null})"));
  // A cancelled call is listed like the others.
  EXPECT_THAT(logs, ::testing::HasSubstr(R"("id":"a3",)"));
  // An age of 0 takes in all five rows, and the call returns how many it removed.
  EXPECT_EQ(cleanup_api_logs(database(), 0).value(), 5U);
}

TEST_F(ApiUsageTest, SessionsPerAgentOfTheLastDays) {
  // Creation times are computed from the database's own clock, so the day windows below hold
  // whenever the test runs.
  db_.sql("INSERT INTO sessions (id, name, project_path, status, created_at, agent_id) VALUES "
          "('c1', 'n', '/p', 'closed', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-1 day'), 'codex'), "
          "('c2', 'n', '/p', 'closed', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-2 day'), 'codex'), "
          "('c3', 'n', '/p', 'idle', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-3 day'), 'codex'), "
          "('k1', 'n', '/p', 'closed', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-1 day'), 'claude_code'), "
          "('k2', 'n', '/p', 'closed', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-20 day'), 'claude_code')");
  // k2 is 20 days old and falls outside the 7-day window, which leaves claude_code with one
  // session. The idle codex session counts like the closed ones. The smaller count stands first,
  // so rows are not sorted by descending use.
  EXPECT_EQ(agent_usage_breakdown(database(), 7).value(),
            (std::vector<AgentUsageRow>{{"claude_code", 1}, {"codex", 3}}));
  // A window of zero or negative days gives an empty list, not an error.
  EXPECT_TRUE(agent_usage_breakdown(database(), 0).value().empty());
  EXPECT_TRUE(agent_usage_breakdown(database(), -5).value().empty());
}

}  // namespace
}  // namespace qz::assistant
