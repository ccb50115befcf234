// The query tool over a scripted engine: its budget, its fixed answers, a
// compiled packet with its id and citations, one too long for the agent's
// budget, and the two time limits (the compile time, which still records its
// telemetry, and the overall limit, which records none).

#include "project_context/tools/query_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "fakes/fake_prompt_context_engine.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"

namespace qz::project_context {
namespace {

using ::testing::Contains;
using ::testing::MatchesRegex;
using ::testing::Not;

const BridgeGrant kGrant{.session_id = "s1",
                         .project_key = "pk",
                         .workspace_key = "wk",
                         .project_path = "/repo",
                         .workspace_path = "",
                         .agent_id = "claude_code"};

class QueryToolTest : public ::testing::Test {
 protected:
  QueryToolTest() {
    engine_->config.enabled = true;
    engine_->scopes["/repo"] = {.project_key = "pk", .workspace_key = "wk"};
  }
  // The overall limit only a hang reaches; the cases of the limits pass the product's own.
  QueryOutput query(QueryInput input, BridgeGrant grant = kGrant,
                    std::chrono::milliseconds time_limit = std::chrono::seconds(30)) {
    return testing::block_on(io_.executor(),
                             run_query_tool(engine_, std::move(grant), std::move(input), time_limit));
  }
  [[nodiscard]] bool recorded(const std::string& call) const {
    const auto calls = engine_->calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  testing::IoThread io_;
  std::shared_ptr<testing::FakePromptContextEngine> engine_ = std::make_shared<testing::FakePromptContextEngine>();
};

TEST(QueryBudgetTest, SettingClampedThenTheAgentsBound) {
  EXPECT_EQ(query_budget_chars(8000, 0), 1U);
  EXPECT_EQ(query_budget_chars(20000, 100000), 8000U);
  EXPECT_EQ(query_budget_chars(300, 500), 500U);
  EXPECT_EQ(query_budget_chars(300, std::nullopt), 1000U);
  EXPECT_EQ(query_budget_chars(5000, 4000), 4000U);
}

TEST(QueryTextTest, TaskQueryOrTheExplicitLists) {
  EXPECT_EQ(compose_query_text({.task = " fix it ", .query = " where? "}, {}, {}), "fix it\nwhere?");
  EXPECT_EQ(compose_query_text({.task = " ", .query = "only"}, {"a"}, {}), "only");
  EXPECT_EQ(compose_query_text({}, {"a.rs", "b.rs"}, {"f"}), "Paths: a.rs, b.rs\nSymbols: f");
  EXPECT_EQ(compose_query_text({}, {"a.rs"}, {}), "Paths: a.rs");
  EXPECT_EQ(compose_query_text({.task = "  ", .query = "\t"}, {}, {}), "");
}

TEST_F(QueryToolTest, FixedAnswersComeBeforeAnyCompilation) {
  auto answer = testing::block_on(io_.executor(), run_query_tool(nullptr, kGrant, {}));
  EXPECT_EQ(answer.status, "unavailable");
  EXPECT_EQ(answer.reason, "manager_unavailable");
  EXPECT_EQ(answer.phase, "lookup");

  answer = query({.phase = "plan", .task = "t"}, {.session_id = "s1", .project_path = " ", .workspace_path = ""});
  EXPECT_EQ(answer.status, "abstained");
  EXPECT_EQ(answer.reason, "scope_unresolved");

  answer = query({});
  EXPECT_EQ(answer.status, "abstained");
  EXPECT_EQ(answer.reason, "empty_task");
  EXPECT_TRUE(recorded("metrics s1 phase:lookup"));

  engine_->config.enabled = false;
  answer = query({.phase = "impact", .task = "t"});
  EXPECT_EQ(answer.status, "disabled");
  EXPECT_EQ(answer.reason, "disabled");
  EXPECT_FALSE(recorded("metrics s1 phase:impact"));
  EXPECT_TRUE(engine_->compile_requests().empty());
  EXPECT_FALSE(answer.packet_id.has_value());
}

TEST_F(QueryToolTest, ACompiledPacketIsFittedAndGivenItsId) {
  const std::string text =
      "<quillarbor_project_context schema_version=\"1\">\n\nMUST FOLLOW\n- run make [c1]\n\n"
      "OPTIONAL REFERENCES\n- see docs [c2]\n\nCITATIONS\n[c1] Makefile\n[c2] docs/a.md\n\n"
      "</quillarbor_project_context>";
  CompiledPacket packet{.text = text,
                        .parts = {{.first_text = "run make", .citations = {{.id = "c1", .path = "Makefile"}}},
                                  {.first_text = "see docs", .citations = {{.id = "c2", .path = "docs/a.md"}}}}};
  packet.stats.index_generation = 4;
  engine_->compile_result = packet;
  engine_->change_generations["wk"] = {3, 1};
  auto answer = query({.task = "build it", .changed_paths = {"src/x.rs", "../out"}});
  EXPECT_EQ(answer.status, "compiled");
  EXPECT_EQ(answer.packet, text);
  EXPECT_EQ(answer.citations.size(), 2U);
  EXPECT_EQ(answer.index_generation, 4);
  ASSERT_TRUE(answer.packet_id.has_value());
  EXPECT_THAT(*answer.packet_id, MatchesRegex("packet-[0-9a-f]{32}"));
  EXPECT_TRUE(recorded("metrics s1 citation c1 c2"));
  EXPECT_TRUE(recorded("telemetry compiled lookup"));
  const auto requests = engine_->compile_requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].change_generation, 3U) << "the compilation knows the workspace's live version";
  EXPECT_EQ(requests[0].session_paths, (std::vector<std::string>{"src/a.ts", "src/x.rs"}));
  EXPECT_THAT(requests[0].classification.mentioned_paths, Contains("src/x.rs"));
  EXPECT_THAT(requests[0].classification.mentioned_paths, Not(Contains("../out")));

  // Within a small budget the references go first and c2 with them.
  answer = query({.task = "build it", .max_chars = static_cast<std::uint32_t>(text.size() - 10)});
  EXPECT_EQ(answer.status, "compiled");
  ASSERT_EQ(answer.citations.size(), 1U);
  EXPECT_EQ(answer.citations[0].id, "c1");

  answer = query({.task = "build it", .max_chars = 20});
  EXPECT_EQ(answer.status, "abstained");
  EXPECT_EQ(answer.reason, "value_below_cost");
  EXPECT_EQ(answer.index_generation, 4);
  EXPECT_FALSE(answer.packet_id.has_value());
}

TEST_F(QueryToolTest, TheCompileTimeAbstainsAndTheOverallLimitTimesOut) {
  // The scope's look-up used all but 50 ms of a 2 s limit on the engine's
  // clock: the held compilation has those 50 ms, well within the overall
  // limit however long a busy machine takes to get it started.
  constexpr std::chrono::milliseconds kLimit{2000};
  engine_->lookup_takes = kLimit - std::chrono::milliseconds(50);
  engine_->hold_compile();
  auto answer = query({.task = "slow"}, kGrant, kLimit);
  engine_->release_compile();
  EXPECT_EQ(answer.status, "abstained");
  EXPECT_EQ(answer.reason, "deadline");
  EXPECT_TRUE(recorded("telemetry abstained deadline lookup"));

  engine_->lookup_takes = kLimit + std::chrono::milliseconds(50);  // the look-up alone used it up
  answer = query({.phase = "plan", .task = "late lookup"}, kGrant, kLimit);
  EXPECT_EQ(answer.reason, "deadline");
  EXPECT_TRUE(recorded("telemetry abstained deadline plan"));
  engine_->lookup_takes = std::chrono::milliseconds(0);

  // Far past the product's 150 ms limit, whatever a busy machine adds to it.
  engine_->identify_blocks = std::chrono::milliseconds(1000);
  const std::size_t compiled_before = engine_->compile_requests().size();
  answer = query({.phase = "verification", .task = "stuck"}, kGrant, kQueryTimeLimit);
  EXPECT_EQ(answer.status, "unavailable");
  EXPECT_EQ(answer.reason, "timeout");
  // The late compilation runs, and records nothing for the call given up on.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (engine_->compile_requests().size() == compiled_before && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(engine_->compile_requests().size(), compiled_before) << "the late compilation never ran";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past its telemetry, were there any
  const auto calls = engine_->calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) { return call.ends_with(" verification"); }),
            0);
}

}  // namespace
}  // namespace qz::project_context
