// A "tools/call" as the bridge hands it over: the tool's name in its
// accepted forms, unreadable arguments served as the empty record with a
// debug trace, and the report tool's switches.

#include "project_context/tools/context_tool_calls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "agents/session_tables/command_result_ledger.hpp"
#include "core/log/capture_logs.hpp"
#include "fakes/fake_prompt_context_engine.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/manager_prompt_engine.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "project_context/tools/evidence_wait.hpp"

namespace qz::project_context {
namespace {

class ContextToolCallsTest : public ::testing::Test {
 protected:
  ContextToolCallsTest() { engine_->config.enabled = true; }

  // The structured answer of one call.
  json::Value call(const std::string& params_json) {
    auto params = json::parse(params_json);
    EXPECT_TRUE(params.has_value());
    auto handler = context_tool_call_handler(engine_);
    const BridgeGrant grant{.session_id = "s1",
                            .project_key = "pk",
                            .workspace_key = "wk",
                            .project_path = "/repo",
                            .workspace_path = "",
                            .agent_id = "claude_code"};
    auto outcome = testing::block_on(io_.executor(), handler(grant, *params));
    const auto* result = std::get_if<std::string>(&outcome);
    EXPECT_NE(result, nullptr);
    auto value = json::parse(result != nullptr ? *result : std::string("{}"));
    EXPECT_TRUE(value.has_value());
    const json::Value* structured = value->find("structuredContent");
    return structured != nullptr ? *structured : json::Value();
  }

  testing::IoThread io_;
  std::shared_ptr<testing::FakePromptContextEngine> engine_ = std::make_shared<testing::FakePromptContextEngine>();
};

TEST_F(ContextToolCallsTest, UnreadableArgumentsAreServedEmptyAndLeaveATrace) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  auto answer = call(R"({"name":" quillarbor_project_context_query ","arguments":{"task":"t","predictedPaths":null}})");
  EXPECT_EQ(*answer.find("status")->as_string(), "abstained");
  EXPECT_EQ(*answer.find("reason")->as_string(), "empty_task");
  EXPECT_TRUE(logs.contains(log::Level::kDebug, "query arguments unreadable"));

  answer = call(R"({"name":"mcp__quillarbor_project_context__quillarbor_project_context_report",)"
                R"("arguments":{"observations":[{"claim":"kept"},{"negativeKnowledge":"yes"}]}})");
  EXPECT_EQ(json::to_string(answer),
            R"({"status":"discarded","acceptedObservationIds":[],"discarded":[],"verifiedProofIds":[],)"
            R"("provisionalProofIds":[]})");
  EXPECT_TRUE(logs.contains(log::Level::kDebug, "report arguments unreadable"));

  answer = call(R"({"name":"quillarbor_project_context_report","arguments":{"observations":[{"claim":"kept"}]}})");
  EXPECT_EQ(*answer.find("status")->as_string(), "accepted");
}

TEST_F(ContextToolCallsTest, TheReportNeedsTheEngineAndAgentLearning) {
  const std::string report =
      R"({"name":"quillarbor_project_context_report","arguments":{"observations":[{"claim":"c"}]}})";
  engine_->config.agent_learning_enabled = false;
  EXPECT_EQ(*call(report).find("status")->as_string(), "disabled");
  engine_->config.agent_learning_enabled = true;
  engine_->shut_down = true;
  EXPECT_EQ(*call(report).find("status")->as_string(), "unavailable");
}

// The result of a command the agent cites may reach the ledger just after
// the report: the report waits for it, but never longer than its budget.
TEST_F(ContextToolCallsTest, AReportWaitsBrieflyForTheResultsItCites) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::string reference;
    bool expected;  // the command was seen starting
    std::chrono::milliseconds lands_after;
    bool verified;
  };
  const Case cases[] = {
      {"lands 10 ms later", "toolu_wait_10", true, 10ms, true},
      {"lands long after the budget", "toolu_wait_1000", true, 1000ms, false},
      {"never started: no wait", "toolu_wait_none", false, 0ms, false},
  };
  agents::CommandResultLedger& ledger = agents::command_result_ledger();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected) ledger.expect("s1", c.reference);
    std::jthread result([&] {
      if (!c.expected) return;
      std::this_thread::sleep_for(c.lands_after);
      ledger.record({.session_id = "s1",
                     .evidence_ref = c.reference,
                     .command = "cargo test",
                     .outcome = "passed",
                     .provenance = {.scope = ".", .project_key = "pk", .workspace_key = "wk"}});
    });
    const auto started = std::chrono::steady_clock::now();
    const auto answer = call(R"({"name":"quillarbor_project_context_report","arguments":{"runtimeProofs":[)"
                             R"({"commandOrCheck":"cargo test","outcome":"passed","scope":".","evidenceRef":")" +
                             c.reference + R"("}]}})");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer.find("verifiedProofIds")->as_array()->size(), c.verified ? 1U : 0U);
    EXPECT_EQ(answer.find("provisionalProofIds")->as_array()->size(), c.verified ? 0U : 1U);
    // The budget is 100 ms: a wait never lasts until the late result lands
    // (nor to the 475 ms end), and an uncited one costs nothing, less than the budget.
    EXPECT_LT(took, c.expected ? 400ms : 95ms);
    if (!c.verified && c.expected) {
      EXPECT_GE(took, 95ms);
    }
    result.join();
    // The late result was given up and is recorded all the same; take it out.
    (void)ledger.match("s1", c.reference, "cargo test", "passed", "pk", "wk");
    EXPECT_FALSE(ledger.expects_any("s1", {c.reference}));
  }
}

// The journal append runs apart from the call: its line lands after the
// answer was sent, and a journal that cannot be written leaves one debug
// line and the same answer.
TEST(ReportJournalTest, TheJournalIsWrittenAfterTheAnswerAndItsFailureChangesNothing) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  testing::GitRepo repo;
  repo.commit_file("README.md", "# Demo\n", "readme");
  testing::ScopedTempDir stores;
  settings::ProjectContextConfig config;
  config.enabled = true;
  auto manager = std::make_shared<ContextManager>(
      ContextManagerOptions{.store_root = stores.path(), .config_override = config});
  auto engine = std::make_shared<ManagerPromptContextEngine>(manager);
  testing::IoThread io;
  const auto report = [&](std::string project_key) {
    ReportInput input;
    input.observations.push_back({.claim = "The readme names the test command", .paths = {"README.md"}});
    const BridgeGrant grant{.session_id = "s1",
                            .project_key = std::move(project_key),
                            .workspace_key = "wk",
                            .project_path = repo.path().string(),
                            .workspace_path = "",
                            .agent_id = "claude_code"};
    return testing::block_on(io.executor(), run_report_tool(engine, grant, std::move(input)));
  };
  const auto journal_lines = [&](const std::string& project_key) {
    const auto journal = stores.path() / project_key / "observations.jsonl";
    if (!std::filesystem::exists(journal)) return std::ptrdiff_t{0};
    const std::string text = testing::read_text_file(journal);
    return std::count(text.begin(), text.end(), '\n');
  };

  EXPECT_EQ(report("pk").status, "accepted");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (journal_lines("pk") == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(journal_lines("pk"), std::ptrdiff_t{1});

  // A file where the store's folder should be: the journal cannot be made.
  testing::write_text_file(stores.path() / "blocked", "not a folder");
  EXPECT_EQ(report("blocked").status, "accepted");
  EXPECT_TRUE(logs.wait_for(log::Level::kDebug, "[project-context] observation journal append failed",
                            std::chrono::seconds(30)));
  // The jobs hold the manager until they end; let them end before the test.
  while (manager.use_count() > 2 && std::chrono::steady_clock::now() < give_up + std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(EvidenceWaitTest, TheBudgetIsAtMost100MsAndEndsAt475Ms) {
  using namespace std::chrono_literals;
  const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> rows[] = {
      {0ms, 100ms}, {375ms, 100ms}, {400ms, 75ms}, {474ms, 1ms}, {475ms, 0ms}, {900ms, 0ms}};
  for (const auto& [elapsed, budget] : rows) EXPECT_EQ(evidence_wait_budget(elapsed), budget) << elapsed.count();
  // The wait's budget counts from when the wait starts: checks that took
  // 150 ms still leave it its 100 ms.
  const auto started = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(evidence_wait_deadline(started, started + 150ms), started + 250ms);
  EXPECT_EQ(evidence_wait_deadline(started, started + 400ms), started + 475ms);
  EXPECT_EQ(evidence_wait_deadline(started, started + 600ms), started + 600ms);

  std::vector<RuntimeProofInput> proofs(22, RuntimeProofInput{.command_or_check = "c", .outcome = "passed"});
  proofs[0].evidence_ref = " a ";
  proofs[1].evidence_ref = "a";
  proofs[2].evidence_ref = "  ";
  proofs[3].evidence_ref = std::string(201, 'x');
  proofs[4].evidence_ref = std::string(200, 'y');
  proofs[21].evidence_ref = "beyond the first twenty";
  EXPECT_EQ(awaited_evidence_refs(proofs), (std::vector<std::string>{"a", std::string(200, 'y')}));
}

}  // namespace
}  // namespace qz::project_context
