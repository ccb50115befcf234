// Duo coding through the shell bridge against a real main database: runs
// started, restarted, completed, listed and recovered after a restart; events
// and snapshots in time order; the completion line in the primary session's
// changelog; the analyst pass against the loopback provider fake (snapshot,
// "duo:snapshot", the API-call log and its cost); and the user guide.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "assistant/assistant_service.hpp"
#include "duo/duo_service.hpp"
#include "fakes/fake_provider.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lib {
namespace {

using qz::testing::FakeProvider;
using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;
using qz::testing::ScopedEnv;
using qz::testing::TestEventStream;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The base fixture supplies the bridge, `call` and the database; this class adds the two services,
// a private data folder and helpers that go through the bridge like a client. The ASSERTs inside
// the helpers end only the helper, so a test carries on after one fails.
class DuoBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  // What the duo's and the assistant's descriptors manage at start-up (the
  // analyst's call is read back from the assistant's API-call log).
  void SetUp() override {
    // The base SetUp must run first, because the services are built on `state_->database`.
    MainDatabaseBridgeFixture::SetUp();
    app_.state().manage(std::make_shared<duo::DuoService>(*state_->database));
    app_.state().manage(std::make_shared<assistant::AssistantService>(*state_->database));
  }
  // Starts a run with the fixed sessions s1 and s2. The config travels as a string that holds
  // JSON, so `{"task":"T"}` is sent as `"{\"task\":\"T\"}"`; the id and project are pasted in as
  // they are.
  void start(const std::string& id, const std::string& config = "{}", const std::string& project = "/p") {
    const auto reply =
        call("duo_start_run", R"({"id":")" + id + R"(","primarySessionId":"s1","duoSessionId":"s2",)" +
                                  R"("projectPath":")" + project + R"(","configJson":)" + json_string(config) + "}");
    ASSERT_EQ(reply.body, "null") << reply.body;
  }
  // `diff` is inserted as raw JSON: either null or a string literal that the caller has already
  // quoted and escaped, such as `"{\"added\":1}"`.
  void record(const std::string& id, const std::string& run, const std::string& kind,
              const std::string& diff = "null") {
    const auto reply =
        call("duo_record_event", R"({"id":")" + id + R"(","runId":")" + run + R"(","kind":")" + kind +
                                     R"(","actor":"primary","payloadJson":"{}","diffStatsJson":)" + diff + "}");
    ASSERT_EQ(reply.body, "null") << reply.body;
  }
  // Escapes only quotes and backslashes. Text with a raw newline or another control character
  // would come out as invalid JSON, so callers must not pass any.
  static std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted + "\"";
  }
  // Runs a statement straight on the database behind the bridge, for state the tests need to fix
  // exactly, such as equal timestamps or a session row.
  void sql(const std::string& statement) {
    auto done = state_->database->with_connection([&](storage::Connection& c) -> Result<void> {
      QZ_TRY_VOID(storage::with_context(storage::execute_sql_with_params(c, statement), "seed: "));
      return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
  // Replaces the whole settings file, so keys from an earlier call are gone. Tests call it between
  // bridge calls and expect the next call to follow the new content.
  void settings(const std::string& document) {
    std::filesystem::create_directories(data_dir_.path());
    qz::testing::write_text_file(data_dir_.path() / "settings.json", document);
  }
  void serve(FakeProvider::Script script) {
    // The old override is dropped first. Assigning over it would build the new ScopedEnv before
    // destroying the old one, and the two would overlap on the same variable.
    base_.reset();
    provider_ = std::make_unique<FakeProvider>(std::move(script));
    base_ = std::make_unique<ScopedEnv>("QUILLARBOR_PROVIDER_API_BASE", provider_->url());
  }

  // The member order matters. `data_env_` reads the path of `data_dir_`, so the folder must be
  // declared first, and destruction in reverse order drops `base_` before the provider whose
  // address it holds.
  qz::testing::ScopedTempDir data_dir_;
  ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", data_dir_.path().string()};
  std::unique_ptr<FakeProvider> provider_;
  std::unique_ptr<ScopedEnv> base_;
};

TEST_F(DuoBridgeTest, RunsStartCompleteListAndRecoverAfterARestart) {
  // An unknown id is not an error here: reading it gives null, and completing it is accepted
  // without effect.
  EXPECT_EQ(call("duo_get_run", R"({"id":"none"})").body, "null");
  EXPECT_EQ(call("duo_complete_run", R"({"id":"none","status":"done"})").body, "null");
  EXPECT_EQ(call("duo_recover_interrupted", "{}").body, "[]");
  // The config is not parsed when a run starts; this text comes back unchanged in `configJson`.
  start("a", "not json");
  start("b");
  const auto got = call("duo_get_run", R"({"id":"a"})").body;
  EXPECT_THAT(got, StartsWith(R"({"id":"a","primarySessionId":"s1","duoSessionId":"s2","projectPath":"/p",)"
                              R"("status":"running","configJson":"not json","outcome":null,"createdAt":)"));
  EXPECT_THAT(got, HasSubstr(R"("completedAt":null})"));
  // Project paths are compared as written, so a trailing slash matches nothing even though it
  // names the same folder.
  EXPECT_EQ(call("duo_list_runs", R"({"projectPath":"/p/"})").body, "[]");
  EXPECT_THAT(call("duo_list_runs", R"({"projectPath":"/p"})").body, HasSubstr(R"("id":"a")"));

  // Completing keeps an earlier outcome when none is given.
  EXPECT_EQ(call("duo_complete_run", R"({"id":"a","status":"done","outcome":"shipped"})").body, "null");
  // Any earlier status can be overwritten, even "done" with "running". This also puts run a back
  // among the running ones, so that the recovery below has two to find.
  EXPECT_EQ(call("duo_complete_run", R"({"id":"a","status":"running","outcome":null})").body, "null");
  EXPECT_THAT(call("duo_get_run", R"({"id":"a"})").body, HasSubstr(R"("status":"running","configJson":"not json",)"
                                                                   R"("outcome":"shipped")"));
  const auto missing = call("duo_complete_run", R"({"id":"a"})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_THAT(missing.body, HasSubstr("status"));

  // Both running runs come back as they were; the rows are paused.
  const auto recovered = call("duo_recover_interrupted", "{}").body;
  EXPECT_THAT(recovered, HasSubstr(R"("id":"a")"));
  EXPECT_THAT(recovered, HasSubstr(R"("id":"b")"));
  // The reply shows the runs as they were before recovery, while the stored rows read back below
  // have already changed.
  EXPECT_THAT(recovered, Not(HasSubstr("paused")));
  for (const char* id : {R"({"id":"a"})", R"({"id":"b"})"}) {
    EXPECT_THAT(call("duo_get_run", id).body, HasSubstr(R"("status":"paused")"));
    // Recovery overwrites an existing outcome: run a still had "shipped" until this point.
    EXPECT_THAT(call("duo_get_run", id).body, HasSubstr(R"("outcome":"interrupted-by-restart","createdAt")"));
  }
  // Recovery looks only for running runs, and both are paused now, so calling it again returns
  // nothing.
  EXPECT_EQ(call("duo_recover_interrupted", "{}").body, "[]");
}

TEST_F(DuoBridgeTest, EventsAndSnapshotsKeepTimeOrderAndGoWithARestartedRun) {
  start("r");
  EXPECT_EQ(call("duo_list_events", R"({"runId":"r"})").body, "[]");
  EXPECT_EQ(call("duo_latest_snapshot", R"({"runId":"r"})").body, "null");
  // Recorded in reverse id order on purpose, so that the listing below can tell insertion order
  // apart from the order it returns.
  record("e2", "r", "turn", R"("{\"added\":1}")");
  record("e1", "r", "agreement");
  // Equal times leave the order to the tie-break. e1 must then come first although e2 was recorded
  // first, so insertion order does not decide.
  sql("UPDATE duo_events SET ts = 5");
  EXPECT_THAT(call("duo_list_events", R"({"runId":"r"})").body,
              StartsWith(R"([{"id":"e1","runId":"r","ts":5,"kind":"agreement","actor":"primary","payloadJson":"{}",)"
                         R"("diffStatsJson":null},{"id":"e2",)"));
  for (const char* id : {"s1", "s2"}) {
    // `x{` is not valid JSON; it must come back as it was sent, since the metrics are stored as
    // plain text.
    const auto reply = call("duo_record_snapshot", std::string(R"({"id":")") + id +
                                                       R"(","runId":"r","narrative":"n","metricsJson":"x{",)"
                                                       R"("seriesJson":"[]"})");
    ASSERT_EQ(reply.body, "null");
  }
  sql("UPDATE duo_analyst_snapshots SET ts = 9");
  // With equal times the latest snapshot must still be a definite one: s2, which was recorded last
  // and has the higher id.
  EXPECT_THAT(call("duo_latest_snapshot", R"({"runId":"r"})").body,
              StartsWith(R"({"id":"s2","runId":"r","ts":9,"narrative":"n","metricsJson":"x{","seriesJson":"[]"})"));

  // A repeated start makes the run fresh: what the old run recorded goes
  // with the row it replaces.
  call("duo_complete_run", R"({"id":"r","status":"done","outcome":"ok"})");
  start("r");
  // Status, config and outcome are all back to those of a new run; the "ok" set just before must
  // not survive.
  EXPECT_THAT(call("duo_get_run", R"({"id":"r"})").body, HasSubstr(R"("status":"running","configJson":"{}",)"
                                                                   R"("outcome":null)"));
  EXPECT_EQ(call("duo_list_events", R"({"runId":"r"})").body, "[]");
  EXPECT_EQ(call("duo_latest_snapshot", R"({"runId":"r"})").body, "null");

  // Events and snapshots need an existing run. The insert fails in the database, and the message
  // reaches the caller as a JSON string that names the failed operation.
  const auto orphan = call("duo_record_event", R"({"id":"x","runId":"never","kind":"turn","actor":"a",)"
                                               R"("payloadJson":"{}"})");
  EXPECT_EQ(orphan.status, 422);
  EXPECT_THAT(orphan.body, StartsWith(R"("Failed to record duo event: Database error: Insert duo_event failed: )"));
  const auto orphan_snapshot = call("duo_record_snapshot", R"({"id":"x","runId":"never","narrative":"",)"
                                                           R"("metricsJson":"","seriesJson":""})");
  EXPECT_THAT(orphan_snapshot.body,
              StartsWith(R"("Failed to record duo snapshot: Database error: Insert duo_snapshot failed: )"));
}

TEST_F(DuoBridgeTest, TheCompletionLineGoesIntoThePrimarySessionsChangelog) {
  // start() names s1 as the primary session, and the completion line is filed under it, so this
  // test needs the row. The other tests start runs without one.
  sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s1', 's1', '/p', 'closed', 't')");
  // A config of `{}` has neither task nor agents, which brings out the fallbacks checked below:
  // the headline "Duo-Coding run" and "unknown" for both partners.
  start("empty");
  EXPECT_EQ(call("duo_log_completion", R"({"runId":"empty","outcome":"done"})").body, "null");
  const std::string task(100, 't');
  // The 100-character task must be cut to 72 in the headline. The empty model of the second agent
  // must leave just `codex`, without a slash.
  start("full", R"({"task":")" + task +
                    R"(","primary":{"agentId":"claude_code","model":"opus"},)"
                    R"("duo":{"agentId":"codex","model":""}})");
  int n = 0;
  // Of the six events, two count as turns, one as a repair and one as drift. "concern" has no
  // counter in the line, and "Turn" is not counted because kinds are matched with their case.
  for (const char* kind : {"turn", "turn", "repair", "drift", "concern", "Turn"}) {
    record("e" + std::to_string(++n), "full", kind);
  }
  // The spaces around the outcome are kept, which gives the double space and the space before the
  // full stop in the text expected below.
  EXPECT_EQ(call("duo_log_completion", R"({"runId":"full","outcome":" kept "})").body, "null");
  EXPECT_EQ(call("duo_log_completion", R"({"runId":"gone","outcome":"done"})").body, R"("Duo run not found: gone")");

  // Both runs share the session, so both entries come in one reply. The checks look for substrings
  // and do not depend on the order of the entries.
  const auto entries = call("get_changelog_entries", R"({"sessionId":"s1"})").body;
  EXPECT_THAT(entries, HasSubstr(R"("headline":"Duo run: Duo-Coding run")"));
  EXPECT_THAT(entries,
              HasSubstr(R"("Outcome: done. 0 turns · 0 agreements · 0 disagreements · 0 repairs · 0 drift.")"));
  EXPECT_THAT(entries, HasSubstr(R"("Primary unknown · Mentor unknown")"));
  EXPECT_THAT(entries, HasSubstr("\"headline\":\"Duo run: " + std::string(72, 't') + "\""));
  EXPECT_THAT(entries,
              HasSubstr(R"("Outcome:  kept . 2 turns · 0 agreements · 0 disagreements · 1 repairs · 1 drift.")"));
  EXPECT_THAT(entries, HasSubstr(R"("Primary claude_code/opus · Mentor codex")"));
  EXPECT_THAT(entries, HasSubstr(R"("category":"duo-coding")"));
}

TEST_F(DuoBridgeTest, TheAnalystPassStoresEmitsAndLogsItsCost) {
  // Prices are per million tokens. The answer below reports 1000 input and 500 output tokens: 1000
  // × 3.0 / 1,000,000 = 0.003 and 500 × 15.0 / 1,000,000 = 0.0075, together the 0.0105 expected in
  // the event and in the log.
  settings(R"({"duo":{"analystProvider":"anthropic","analystModel":"m"},"apiKeys":{"anthropic":"k"},)"
           R"("modelPricing":{"m":{"input":3.0,"output":15.0}}})");
  // The model's text exercises the clean-up of a report: the code fence is removed, the headline
  // trimmed, the missing narrative becomes an empty string, and a confidence of 250 is capped at
  // 100.
  serve([](const ProviderRequest&) {
    return ProviderAnswer::json(
        200, R"({"content":[{"type":"text","text":"```json\n{\"headline\":\"  On track \",\"confidence\":250}\n```"}],)"
             R"("usage":{"input_tokens":1000,"output_tokens":500}})");
  });
  start("r", R"({"task":"T"})");
  record("t1", "r", "turn", R"("{\"added\":12,\"removed\":3}")");
  // The stream must be open before the analysis starts, or the snapshot event could be sent with
  // nobody listening.
  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  const auto analysed = call("duo_analyze", R"({"runId":"r"})");
  ASSERT_EQ(analysed.status, 200) << analysed.body;
  EXPECT_THAT(analysed.body, StartsWith(R"({"schemaVersion":1,"headline":"On track","narrative":"",)"));
  EXPECT_THAT(analysed.body, HasSubstr(R"("confidence":100})"));

  // If no frame arrives, the empty string makes the matchers below fail instead of dereferencing
  // an empty optional.
  const auto frame = events.next_frame().value_or("");
  EXPECT_THAT(frame, StartsWith(R"(data: {"event":"duo:snapshot","payload":{"runId":"r","ts":)"));
  // The event carries the same report text as the reply. Its series has one point for the one
  // recorded turn, with the added and removed counts taken from that event's diff stats.
  EXPECT_THAT(frame, HasSubstr(R"("report":)" + analysed.body));
  EXPECT_THAT(frame, HasSubstr(R"("series":[{"turn":1,"ts":)"));
  EXPECT_THAT(frame, HasSubstr(R"("added":12,"removed":3,"stance":null,"costUsd":0.0}],"analystCostUsd":0.0105})"));
  // The stored snapshot keeps the whole report as a string in `metricsJson`, so the reply has to
  // be quoted and escaped before it can be compared.
  EXPECT_THAT(call("duo_latest_snapshot", R"({"runId":"r"})").body,
              HasSubstr(R"("metricsJson":)" + json_string(analysed.body)));

  const auto logs = call("get_api_logs", "{}").body;
  // The log entry is filed under the run's id, not under one of its two sessions.
  EXPECT_THAT(logs, HasSubstr(R"("provider":"anthropic","model":"m","sessionId":"r","inputTokens":1000,)"
                              R"("outputTokens":500,"costUsd":0.0105,"success":true)"));
  // This must be an ASSERT, since the lines below index the first request.
  ASSERT_EQ(provider_->requests().size(), 1U);
  EXPECT_THAT(provider_->requests()[0].body, HasSubstr(R"("thinking":{"type":"disabled"})"));
  // The request body is itself JSON, so line breaks in the prompt appear as a backslash and an n,
  // not as real newlines.
  EXPECT_THAT(provider_->requests()[0].body, HasSubstr("TASK THE PAIR IS WORKING ON:\\nT\\n"));
}

TEST_F(DuoBridgeTest, TheAnalystRefusesBeforeCallingAndLogsAFailedCall) {
  start("r");
  settings(R"({"duo":{"analystEnabled":false}})");
  EXPECT_EQ(call("duo_analyze", R"({"runId":"r"})").body, R"("Duo analyst is disabled")");
  // The key is stored under "anthropic" while the provider is spelt "Anthropic". Key lookup
  // respects case, so no key is found.
  settings(R"({"duo":{"analystProvider":"Anthropic","analystModel":"m"},"apiKeys":{"anthropic":"k"}})");
  // The settings are the same as for the next call, yet the error is about the run: the run is
  // looked up before the key.
  EXPECT_EQ(call("duo_analyze", R"({"runId":"gone"})").body, R"("Duo run not found: gone")");
  EXPECT_EQ(call("duo_analyze", R"({"runId":"r"})").body, R"("No API key configured for Anthropic")");
  // The three refusals so far happened before a provider call was attempted, so nothing may have
  // been logged.
  EXPECT_EQ(call("get_api_logs", "{}").body, "[]");

  // With the key spelt like the provider, the key check passes and the failure moves on to the
  // provider name itself. From there on a failure is logged, with zero tokens and zero cost.
  settings(R"({"duo":{"analystProvider":"Anthropic","analystModel":"m"},"apiKeys":{"Anthropic":"k"}})");
  EXPECT_EQ(call("duo_analyze", R"({"runId":"r"})").body, R"("Unknown provider: Anthropic")");
  EXPECT_THAT(call("get_api_logs", "{}").body,
              HasSubstr(R"("inputTokens":0,"outputTokens":0,"costUsd":0.0,"success":false,)"
                        R"("errorMessage":"Unknown provider: Anthropic"})"));
  // A failed analysis must not leave a snapshot behind that would be shown as the latest one.
  EXPECT_EQ(call("duo_latest_snapshot", R"({"runId":"r"})").body, "null");
}

TEST_F(DuoBridgeTest, TheUserGuideIsReadWholeOnEveryCall) {
  qz::testing::ScopedTempDir resources;
  ScopedEnv resource_env{"QUILLARBOR_RESOURCE_DIR", resources.path().string()};
  const auto guide = resources.path() / "user-guide.md";
  // An empty guide is a valid one and reads as an empty string, unlike a missing file, which is an
  // error at the end of this test.
  qz::testing::write_text_file(guide, "");
  EXPECT_EQ(call("read_user_guide", "{}").body, R"("")");
  // Windows line ends and trailing blanks must come back untouched, so the text is neither
  // normalised nor trimmed. Seeing the new content also shows that the earlier read was not
  // cached.
  qz::testing::write_text_file(guide, "# Guide\r\n\n  ");
  EXPECT_EQ(call("read_user_guide", "{}").body, R"("# Guide\r\n\n  ")");
  // The byte 0xFF cannot occur in valid UTF-8, so the read must fail as a whole instead of
  // returning a replaced or shortened text.
  qz::testing::write_text_file(guide, "bad \xff");
  EXPECT_EQ(call("read_user_guide", "{}").body, R"("Failed to read user guide: stream did not contain valid UTF-8")");
  std::filesystem::remove(guide);
  // Only the start of the system's message is compared, so the test does not depend on its full
  // wording.
  EXPECT_THAT(call("read_user_guide", "{}").body, StartsWith(R"("Failed to read user guide: No such file)"));
}

}  // namespace
}  // namespace qz::lib
