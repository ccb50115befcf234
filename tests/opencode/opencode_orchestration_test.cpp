// OpenCode orchestration turns against the stand-in ACP agent installed as
// ~/.local/bin/opencode: a fresh session answers and stays open, a continued
// session is checked, and a fresh session whose turn fails or runs out of
// time is cancelled and taken apart again.

#include "opencode/opencode_orchestration.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "agents/acp/opencode_handover.hpp"
#include "core/json/parse.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "session_flows/session_road.hpp"
#include "sessions/response_only_workspaces.hpp"
#include "storage/records/session_rows.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "team/state/team_registry.hpp"

namespace qz::opencode {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using qz::testing::HasError;

constexpr const char* kProgress = "opencode-orchestration-progress";

class OpenCodeOrchestrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(opencode().parent_path());
    fs::create_symlink(QZ_FAKE_ACP, opencode());
    (void)platform::compute_augmented_path();
    sandbox_.app().state().manage(std::make_shared<sessions::ResponseOnlyWorkspaces>());
  }

  [[nodiscard]] fs::path opencode() const { return sandbox_.home() / ".local" / "bin" / "opencode"; }
  [[nodiscard]] fs::path wire() const { return sandbox_.home() / "acp-record.txt"; }

  OpenCodeOrchestrationRequest request(std::string run_id, std::string prompt) const {
    OpenCodeOrchestrationRequest made;
    made.run_id = std::move(run_id);
    made.project_path = sandbox_.project().string();
    made.prompt = std::move(prompt);
    return made;
  }

  Result<OpenCodeOrchestrationResult, std::string> run(OpenCodeOrchestrationRequest made,
                                                       OpenCodeOrchestrationTimings timings = {}) {
    return qz::testing::block_on(sandbox_.runtime().executor(),
                                 run_opencode_orchestration_turn(sandbox_.app(), road_, teams_,
                                                                 std::move(made), timings));
  }

  // "eventType: message" of every progress event so far.
  std::vector<std::string> progress() {
    std::vector<std::string> told;
    for (const auto& payload : sandbox_.events().payloads_of(kProgress)) {
      auto value = json::parse(payload);
      told.push_back(*value->find("eventType")->as_string() + ": " + *value->find("message")->as_string());
    }
    return told;
  }

  [[nodiscard]] bool fake_agent_runs() const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      if (qz::testing::read_text_file(entry.path() / "cmdline").find(opencode().string()) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  [[nodiscard]] std::size_t stored_sessions() {
    auto rows = storage::list_session_rows(*sandbox_.state().database);
    return rows.has_value() ? rows->size() : 0;
  }

  qz::testing::LiveSessionSandbox sandbox_;
  qz::testing::ScopedEnv recorded_{"FAKE_ACP_RECORD", (sandbox_.home() / "acp-record.txt").string()};
  team::TeamRegistry teams_;
  session_flows::SessionRoad road_{sandbox_.shared_state()};
};

// A fresh turn: "started", the streamed text, one "finished"; the result holds
// the complete answer and the usage; the session stays open and can be
// continued with the same run id once the first call returned.
TEST_F(OpenCodeOrchestrationTest, FreshTurnAnswersAndItsSessionCanBeContinued) {
  auto answered = run(request("run-fresh", "say hi"));
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answered->run_id, "run-fresh");
  EXPECT_EQ(answered->output, "Hello");
  EXPECT_EQ(answered->input_tokens, 3u);
  EXPECT_EQ(answered->output_tokens, 1u);
  ASSERT_TRUE(answered->session_id.has_value());
  const std::string session = *answered->session_id;
  EXPECT_EQ(json::encode_text(*answered), R"({"runId":"run-fresh","sessionId":")" + session +
                                              R"(","output":"Hello","costUsd":0.0,"inputTokens":3,"outputTokens":1})");
  const auto told = progress();
  ASSERT_GE(told.size(), 3u);
  EXPECT_EQ(told.front(), "started: OpenCode ACP is continuing the handover in an interactive session.");
  EXPECT_EQ(told.back(), "finished: OpenCode orchestration finished (end_turn).");
  EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const auto& t) { return t.starts_with("finished"); }), 1);
  EXPECT_THAT(told, ::testing::Contains("text: Hello"));
  // The prompt went byte for byte (no context added), in auto-accept mode.
  EXPECT_THAT(qz::testing::read_text_file(wire()), HasSubstr(R"("prompt":[{"type":"text","text":"say hi"}])"));
  EXPECT_EQ(sandbox_.state().session_modes.lock()->at(session), agents::PermissionMode::kAutoAccept);
  {
    auto sessions = sandbox_.state().live_sessions.lock();
    ASSERT_TRUE(sessions->contains(session));
    EXPECT_EQ(sessions->at(session).name, "OpenCode handover run-fresh");
    EXPECT_EQ(sessions->at(session).isolation, "shared");
  }
  EXPECT_EQ(stored_sessions(), 1u);

  auto continued_request = request("run-fresh", "say hi again");
  continued_request.session_id = session;
  continued_request.agent = "plan";
  auto continued = run(continued_request);
  ASSERT_TRUE(continued.has_value()) << continued.error();
  EXPECT_EQ(continued->session_id, session);
  EXPECT_EQ(continued->output, "Hello");
  // The plan agent's turn switched the agent to its plan mode first.
  const std::string lines = qz::testing::read_text_file(wire());
  const auto plan = lines.find(R"("configId":"mode","value":"plan")");
  ASSERT_NE(plan, std::string::npos) << lines;
  EXPECT_LT(plan, lines.find("say hi again"));

  // Refusals of a continued session; none of them touches the session.
  sandbox_.events().take();
  auto with_model = continued_request;
  // The fresh session kept the model its agent runs, so another one is refused.
  with_model.model = "fake/model-b";
  EXPECT_THAT(run(with_model),
              HasError("The existing OpenCode session uses model 'fake/model-a', not requested 'fake/model-b'."));
  auto elsewhere = continued_request;
  elsewhere.project_path = sandbox_.home().string();
  EXPECT_THAT(run(elsewhere), HasError("The OpenCode handover session belongs to a different workspace."));
  auto gone = continued_request;
  gone.session_id = "no-such-session";
  EXPECT_THAT(run(gone),
              HasError("The OpenCode handover session is no longer available; start a new handover."));
  agents::LiveSessionRecord claude;
  claude.project_path = sandbox_.project().string();
  agents::LiveSessionRecord unstored = claude;
  unstored.agent_id = agents::AgentId::kOpenCode;
  sandbox_.state().live_sessions.lock()->emplace("claude-1", claude);
  sandbox_.state().live_sessions.lock()->emplace("unstored-1", unstored);
  auto not_opencode = continued_request;
  not_opencode.session_id = "claude-1";
  EXPECT_THAT(run(not_opencode), HasError("The requested handover session is not owned by OpenCode."));
  auto no_row = continued_request;
  no_row.session_id = "unstored-1";
  EXPECT_THAT(run(no_row), HasError("The OpenCode handover session has no durable row."));
  auto read_only = continued_request;
  read_only.read_only = true;
  read_only.agent = "Plan";
  EXPECT_THAT(run(read_only), HasError("Read-only OpenCode handovers must use the plan agent."));
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(sandbox_.state().live_sessions.lock()->contains(session));
}

// Past its (injected) limit the turn is cancelled through the agent, the run
// reports one "finished" with the limit's text, and the fresh session is
// gone: no agent, no live record, no row, no process.
TEST_F(OpenCodeOrchestrationTest, TurnPastItsLimitIsCancelledAndItsFreshSessionRolledBack) {
  OpenCodeOrchestrationTimings timings;
  timings.turn_limit = std::chrono::seconds(1);
  auto timed_out = run(request("run-slow", "hold on"), timings);
  EXPECT_THAT(timed_out, HasError("OpenCode orchestration exceeded the 1s safety limit and was cancelled."));
  EXPECT_THAT(qz::testing::read_text_file(wire()), HasSubstr(R"("method":"session/cancel")"));
  const auto told = progress();
  ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(told);
  EXPECT_THAT(told[0], ::testing::StartsWith("started: "));
  EXPECT_EQ(told[1], "finished: OpenCode orchestration exceeded the 1s safety limit and was cancelled.");
  EXPECT_TRUE(sandbox_.state().live_sessions.lock()->empty());
  EXPECT_EQ(stored_sessions(), 0u);
  {
    auto agents_table = sandbox_.state().live_agents.try_lock();
    ASSERT_TRUE(agents_table.has_value());
    EXPECT_TRUE((*agents_table)->empty());
  }
  EXPECT_FALSE(fake_agent_runs());
}

// A turn that stops for another reason than end_turn fails with its reason,
// the listener's "finished" is the only one, and the fresh session goes.
TEST_F(OpenCodeOrchestrationTest, TurnStoppedEarlyFailsAndRollsBackItsFreshSession) {
  auto truncated = run(request("run-short", "truncate please"));
  EXPECT_THAT(truncated, HasError("OpenCode orchestration stopped before successful completion (max_tokens)."));
  const auto told = progress();
  EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const auto& t) { return t.starts_with("finished"); }), 1);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), "finished: OpenCode orchestration finished (max_tokens).");
  EXPECT_TRUE(sandbox_.state().live_sessions.lock()->empty());
  EXPECT_EQ(stored_sessions(), 0u);
  EXPECT_FALSE(fake_agent_runs());
}

// A held run id or workspace refuses the call before any session exists and
// without any progress; the claims are free again once released.
TEST_F(OpenCodeOrchestrationTest, ClaimedRunOrWorkspaceIsRefusedBeforeAnySession) {
  const std::string workspace = fs::canonical(sandbox_.project()).string();
  {
    auto held = agents::acp::opencode_handover_registry()->claim("run-held", "/elsewhere");
    ASSERT_TRUE(held.has_value());
    EXPECT_THAT(run(request("run-held", "say hi")), HasError("OpenCode handover run run-held is already active."));
  }
  {
    auto held = agents::acp::opencode_handover_registry()->claim("run-other", workspace);
    ASSERT_TRUE(held.has_value());
    EXPECT_THAT(run(request("run-new", "say hi")),
                HasError("Another OpenCode handover is already active in this workspace."));
  }
  EXPECT_THAT(run(request("run-new", "   ")), HasError("The handover prompt is empty."));
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(stored_sessions(), 0u);
  EXPECT_FALSE(fs::exists(wire()));
  EXPECT_TRUE(agents::acp::opencode_handover_registry()->claim("run-held", workspace).has_value());
}

}  // namespace
}  // namespace qz::opencode
