// Definitions, a run's event log and its artifacts, called through the
// bridge against a real main database.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_call_fixture.hpp"
#include "core/json/parse.hpp"
#include "orchestration/orchestration_service.hpp"
#include "orchestration_run_seed.hpp"
#include "storage/query/query.hpp"

namespace qz::testing {
namespace {

// Calls the orchestration commands by name with JSON bodies and checks the status, the reply and
// the events they emit, with a real main database behind them. SetUp puts the service into the
// application state; the tests then go through ok or refused, which assert the status and return
// the raw body, and member picks one field out of such a body. Tests about events collect the
// payloads of orchestration-run-event in a local vector under a mutex. Rows needed beforehand are
// written as SQL, by seed_run for a bare run and by golden_run_request for the definition behind a
// full plan.
class OrchestrationRecordsBridgeTest : public MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    // The base SetUp has to come first, because state_->database is dereferenced here.
    app_.state().manage(
        std::make_shared<orchestration::OrchestrationService>(*state_->database, state_->worktree_lifecycle_gate));
  }
  // A failed status is recorded but does not end the test: ASSERT macros need a void function, so
  // the caller goes on with whatever body came back.
  std::string ok(const std::string& name, const std::string& body) {
    const auto reply = call(name, body);
    EXPECT_EQ(reply.status, 200) << name << ": " << reply.body;
    return reply.body;
  }
  // Accepts every status but 200, so callers compare the text as well to tell the intended refusal
  // from another one.
  std::string refused(const std::string& name, const std::string& body) {
    const auto reply = call(name, body);
    EXPECT_NE(reply.status, 200) << name << ": " << reply.body;
    return reply.body;
  }
  std::string member(const std::string& body, const std::string& key) {
    auto parsed = json::parse(body);
    if (!parsed.has_value() || parsed->find(key) == nullptr) return "<none>";
    return json::encode_text(*parsed->find(key));
  }
  // The id is pasted into the SQL text and must not contain a single quote. The row is written
  // directly, so the run starts with an empty event log.
  void seed_run(const std::string& id) {
    auto done = state_->database->with_connection([&](storage::Connection& c) -> Result<void> {
      return storage::with_context(
          c.execute_batch("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, "
                          "status, created_at, updated_at) VALUES ('" +
                          id + "', '/p', '/p', 'ship', '{}', 'running', 1, 1)"),
          "");
    });
    ASSERT_TRUE(done.has_value()) << done.error().display();
  }
};

TEST_F(OrchestrationRecordsBridgeTest, DefinitionsAreVersionedReadListedAndDeleted) {
  const auto first = ok("orchestration_save_definition",
                        R"({"input":{"id":"d1","projectPath":"/p","name":"Ship","plan":{"nodes":[]}}})");
  EXPECT_EQ(member(first, "version"), "1");
  EXPECT_EQ(member(first, "description"), R"("")");
  // The array form gives the fields by position: id, projectPath, name, description, plan. Saving
  // the same id again raises the version from 1 to 2 and replaces the name.
  const auto second = ok("orchestration_save_definition",
                         R"({"input":["d1","/p","Ship it","again",{"nodes":[]}]})");
  EXPECT_EQ(member(second, "version"), "2");
  EXPECT_EQ(member(ok("orchestration_get_definition", R"({"id":"d1"})"), "name"), R"("Ship it")");
  // An unknown id is not a refusal: the command succeeds with JSON null.
  EXPECT_EQ(ok("orchestration_get_definition", R"({"id":"nope"})"), "null");
  EXPECT_NE(ok("orchestration_list_definitions", R"({"projectPath":"/p"})").find(R"("id":"d1")"), std::string::npos);

  // Description may be left out, as the first save shows, but an explicit null fails while the
  // input is decoded.
  EXPECT_NE(refused("orchestration_save_definition", R"({"input":{"name":"x","description":null,"plan":{}}})")
                .find("invalid args `input`"),
            std::string::npos);
  // Four elements where the array form has five, so the length is reported.
  EXPECT_NE(refused("orchestration_save_definition", R"({"input":[null,null,"x","d"]})").find("invalid length"),
            std::string::npos);
  // This input decodes; the blank name is caught by the request check, hence the different
  // message.
  EXPECT_NE(refused("orchestration_save_definition", R"({"input":{"name":"  ","plan":{}}})")
                .find("Invalid orchestration request: name must not be empty"),
            std::string::npos);

  EXPECT_EQ(ok("orchestration_delete_definition", R"({"id":"d1"})"), "true");
  // Deleting what is already gone still answers 200, with false instead of true.
  EXPECT_EQ(ok("orchestration_delete_definition", R"({"id":"d1"})"), "false");
}

TEST_F(OrchestrationRecordsBridgeTest, CustomEventsAndArtifactsAreStoredThenEmitted) {
  seed_run("r1");
  std::vector<std::string> heard;
  std::mutex heard_mutex;
  // The callback refers to heard and heard_mutex, which are declared before the subscription and
  // so are destroyed after it.
  auto subscription = app_.listen("orchestration-run-event", [&](const std::string& payload) {
    std::lock_guard lock(heard_mutex);
    heard.push_back(payload);
  });

  const auto event = ok("orchestration_append_event", R"({"input":{"runId":"r1","eventType":"custom.build-1"}})");
  // A payload left out is stored as an empty object, while the explicit null further down stays
  // null.
  EXPECT_EQ(member(event, "payload"), "{}");
  EXPECT_EQ(member(event, "eventType"), R"("custom.build-1")");
  EXPECT_NE(refused("orchestration_append_event", R"({"input":{"runId":"r1","eventType":"run.created"}})")
                .find("custom.* namespace"),
            std::string::npos);
  const auto nulled =
      ok("orchestration_append_event", R"({"input":{"runId":"r1","eventType":"custom.x","payload":null}})");
  EXPECT_EQ(member(nulled, "payload"), "null");

  // The unknown key "ignored" does not fail the save, and the missing uri comes back as an empty
  // string.
  const auto artifact =
      ok("orchestration_save_artifact", R"({"input":{"runId":"r1","kind":"log","name":"build.log","ignored":1}})");
  EXPECT_EQ(member(artifact, "uri"), R"("")");
  EXPECT_NE(ok("orchestration_list_artifacts", R"({"runId":"r1"})").find(R"("name":"build.log")"), std::string::npos);

  // afterSeq is exclusive: custom.build-1 holds seq 1 and drops out, leaving custom.x and
  // artifact.created.
  const auto listed = ok("orchestration_list_events", R"({"runId":"r1","afterSeq":1})");
  EXPECT_EQ(listed.find("custom.build-1"), std::string::npos) << listed;
  EXPECT_NE(listed.find("artifact.created"), std::string::npos) << listed;
  EXPECT_EQ(ok("orchestration_list_events", R"({"runId":"nobody"})"), "[]");

  std::lock_guard lock(heard_mutex);
  // Two custom events and the artifact's make three; the refused run.created added none.
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_NE(heard[0].find("custom.build-1"), std::string::npos);
  EXPECT_NE(heard[2].find("artifact.created"), std::string::npos);
}

// The golden plan with two gates behind a writer, bound to a real project
// folder, started through the bridge.
TEST_F(OrchestrationRecordsBridgeTest, ARunStartsOnceAndItsReplayAnswersTheSameRun) {
  auto request = golden_run_request(*state_->database, root_.path() / "project", "run-1");
  const std::string body = R"({"input":)" + json::encode_text(request) + "}";

  std::vector<std::string> heard;
  std::mutex heard_mutex;
  auto subscription = app_.listen("orchestration-run-event", [&](const std::string& payload) {
    std::lock_guard lock(heard_mutex);
    heard.push_back(payload);
  });
  const auto started = ok("orchestration_start_run", body);
  const auto run = json::parse(started).value();
  EXPECT_EQ(json::encode_text(*run.find("run")->find("status")), R"("queued")");
  // The same id with the same request hash counts as a replay and answers the stored run.
  const auto replayed = ok("orchestration_start_run", body);
  EXPECT_EQ(json::encode_text(*json::parse(replayed)->find("run")->find("id")), R"("run-1")");
  {
    // The lock ends with this block, since the listener takes the same mutex when later calls
    // emit.
    std::lock_guard lock(heard_mutex);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], heard[1]);  // the stored creation event, its seq unchanged
    EXPECT_NE(heard[0].find(R"("eventType":"run.created")"), std::string::npos);
  }

  // The id stays run-1 and only the hash changes, so this is a conflict and not a replay.
  request.request_hash = std::string(64, 'b');
  EXPECT_NE(refused("orchestration_start_run", R"({"input":)" + json::encode_text(request) + "}")
                .find("run id run-1 was already used by a different start request"),
            std::string::npos);
  // A fresh id gets past the replay check, but run-1 is still queued in the same project and
  // blocks a second run there.
  request.id = "run-2";
  EXPECT_NE(refused("orchestration_start_run", R"({"input":)" + json::encode_text(request) + "}")
                .find("already has nonterminal orchestration run-1"),
            std::string::npos);

  const auto detail = ok("orchestration_get_run", R"({"runId":"run-1"})");
  const auto steps = ok("orchestration_list_step_attempts", R"({"runId":"run-1"})");
  EXPECT_EQ(json::encode_text(*json::parse(detail)->find("steps")), steps);
  EXPECT_NE(refused("orchestration_get_run", R"({"runId":"nope"})").find("run nope does not exist"), std::string::npos);

  // The step commands reach their store rules; nothing is emitted for a refusal.
  EXPECT_EQ(ok("orchestration_list_pending_merge_intents", R"({"runId":"run-1"})"), "[]");
  // The encoded value carries its own quotes, so it is pasted into the bodies below without adding
  // more.
  const std::string step = json::encode_text(*json::parse(steps)->as_array()->front().find("nodeId"));
  EXPECT_NE(refused("orchestration_retry_step", R"({"runId":"run-1","stepId":)" + step + "}")
                .find("only failed or cancelled steps can be retried, found pending"),
            std::string::npos);
  EXPECT_NE(refused("orchestration_reassign_step", R"({"input":["run-1",)" + step + R"(,{"agentId":"other"}]})"), "");
  EXPECT_NE(refused("orchestration_skip_step", R"({"runId":"run-1","stepId":"nope"})"), "");
  std::lock_guard lock(heard_mutex);
  EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
}  // namespace qz::testing
