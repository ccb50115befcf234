/*
 * Checks the JSON text of session records and the behaviour of a registry of delivered decisions.
 * The record tests build a struct, encode it with json::encode_text and compare the whole string,
 * so key names, key order, nulls and escapes are all fixed. The registry tests store answers with
 * record and then ask check, which reports an id and value as absent, same or different. Each
 * registry test starts from a fresh DeliveredDecisions, and its later checks depend on the records
 * made before them.
 */
#include "sessions/session_records.hpp"

#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "sessions/delivered_decisions.hpp"
#include "sessions/session_history_entry.hpp"

namespace qz::sessions {
namespace {

TEST(SessionRecords, WriteEveryKeyInItsOrder) {
  EXPECT_EQ(json::encode_text(SessionProgressPayload{.percent = 0, .stage = "Checking agent"}),
            R"({"percent":0,"stage":"Checking agent"})");
  // Both optional fields are unset and come out as explicit nulls, so the report keeps its four
  // keys whether or not there was a sweep or an error.
  EXPECT_EQ(json::encode_text(SessionCloseReport{.process_closed = true, .session_persisted = true}),
            R"({"processClosed":true,"sessionPersisted":true,"worktreeSweep":null,"error":null})");
  EXPECT_EQ(json::encode_text(SessionCloseReport{.process_closed = true,
                                                 .session_persisted = false,
                                                 .worktree_sweep = worktree::WorktreeSweepOutcome::kKeptUnmerged,
                                                 .error = "Could not save"}),
            R"({"processClosed":true,"sessionPersisted":false,"worktreeSweep":"keptUnmerged","error":"Could not save"})");
  EXPECT_EQ(json::encode_text(ApprovalDelivery::kUnknown), R"("unknown")");
  EXPECT_EQ(json::encode_text(ApprovalDelivery::kDelivered), R"("delivered")");
}

// Search hits keep their six camelCase keys in order; quotes, backslashes
// and control characters of a snippet stay valid JSON.
TEST(SessionRecords, MessageSearchHitsAreCompactCamelCaseObjects) {
  const MessageSearchHit hit{.session_id = "s1",
                             .session_name = "Parser",
                             .message_id = "m1",
                             .role = "user",
                             .content_snippet = "say \"hi\" \\ then\n\x01...",
                             .timestamp = "2026-01-01T00:00:00Z"};
  EXPECT_EQ(json::encode_text(std::vector<MessageSearchHit>{hit}),
            R"([{"sessionId":"s1","sessionName":"Parser","messageId":"m1","role":"user",)"
            R"("contentSnippet":"say \"hi\" \\ then\n\u0001...","timestamp":"2026-01-01T00:00:00Z"}])");
  EXPECT_EQ(json::encode_text(std::vector<MessageSearchHit>{}), "[]");
}

TEST(SessionRecords, HistoryEntryCarriesAllItsSnakeCaseKeys) {
  // Eight fields are set and the rest show their defaults: null for absent texts, [] for the
  // headlines, 0 for the count and false for the flags. The icon_index of -1 is written as a plain
  // number, not as null.
  const SessionHistoryEntry entry{.session_id = "s1",
                                  .name = "Fix \"login\"",
                                  .project_path = "/p",
                                  .closed_at = "2026-01-01T00:00:00Z",
                                  .cli_session_id = "c1",
                                  .icon_index = -1,
                                  .agent_id = "claude_code",
                                  .isolation = "shared"};
  EXPECT_EQ(json::encode_text(std::vector<SessionHistoryEntry>{entry}),
            R"([{"session_id":"s1","name":"Fix \"login\"","project_path":"/p","model":null,)"
            R"("closed_at":"2026-01-01T00:00:00Z","cli_session_id":"c1","icon_index":-1,"recent_headlines":[],)"
            R"("changelog_entry_count":0,"has_stored_messages":false,"agent_id":"claude_code","goal_summary":null,)"
            R"("goal_pinned":false,"is_pinned":false,"auto_continue":false,"last_finished_at":null,)"
            R"("last_seen_at":null,"isolation":"shared","worktree_path":null,"branch":null,"base_tree_sha":null,)"
            R"("team_role":null}])");
  EXPECT_EQ(json::encode_text(std::vector<SessionHistoryEntry>{}), "[]");
}

TEST(DeliveredDecisionRegistry, RecognisesRepeatsAndRefusesContradictions) {
  DeliveredDecisions decisions;
  const auto value = [](const char* text) { return json::parse(text).value(); };
  EXPECT_EQ(decisions.check("r1", value(R"({"allow":true})")), DeliveredDecisionMatch::kAbsent);
  decisions.record("r1", value(R"({"allow":true,"n":1})"));
  // Objects match by content, so another key order is still the same decision.
  EXPECT_EQ(decisions.check("r1", value(R"({"n":1,"allow":true})")), DeliveredDecisionMatch::kSame);
  // An integer 1 and a floating 1.0 count as different values, so the repeat is treated as a
  // contradiction.
  EXPECT_EQ(decisions.check("r1", value(R"({"allow":true,"n":1.0})")), DeliveredDecisionMatch::kDifferent);
  // Ids are compared with their case: "R1" was not recorded, although "r1" was.
  EXPECT_EQ(decisions.check("R1", value(R"({"allow":true,"n":1})")), DeliveredDecisionMatch::kAbsent);
  // A second record under a known id replaces the stored value, even one of another JSON type.
  decisions.record("r1", value("false"));
  EXPECT_EQ(decisions.check("r1", value("false")), DeliveredDecisionMatch::kSame);
}

TEST(DeliveredDecisionRegistry, ForgetsTheOldestBeyondItsCapacity) {
  DeliveredDecisions decisions;
  // The <= makes kCapacity + 1 records, one more than fit, so exactly the first id, "0", has to
  // go.
  for (std::size_t i = 0; i <= DeliveredDecisions::kCapacity; ++i) decisions.record(std::to_string(i), json::Value(true));
  EXPECT_EQ(decisions.check("0", json::Value(true)), DeliveredDecisionMatch::kAbsent);
  EXPECT_EQ(decisions.check("1", json::Value(true)), DeliveredDecisionMatch::kSame);
  // Answering an id again does not make it count twice.
  decisions.record("1", json::Value(false));
  // "1" got its new value without moving to the newest place, so it is still the oldest and "new"
  // pushes it out. Had the second answer counted as an entry of its own, "2" would have been
  // dropped too.
  decisions.record("new", json::Value(true));
  EXPECT_EQ(decisions.check("1", json::Value(false)), DeliveredDecisionMatch::kAbsent);
  EXPECT_EQ(decisions.check("2", json::Value(true)), DeliveredDecisionMatch::kSame);
}

}  // namespace
}  // namespace qz::sessions
