// The ACP start with the stand-in agent: refusals before any process, the
// command line each agent gets, the first line on the wire, and no process
// left behind when the start fails after the spawn.

#include "agents/acp/acp_spawn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kSession = "0d6b1c2e-3f4a-4b5c-8d9e-0f1a2b3c4d5e";

class AcpSpawnTest : public ::testing::Test {
 protected:
  AcpSpawnTest() {
    std::filesystem::create_directories(workspace());
    // The session's row, which takes the agent's conversation id.
    database.sql(std::string("INSERT INTO sessions (id, name, project_path, status, created_at, agent_id) VALUES ('") +
                 kSession + "', 'ACP', '" + workspace().string() + "', 'starting', '2026-01-01T00:00:00Z', 'opencode')");
    state->approval_broker = std::make_shared<ApprovalBroker>();
    app.state().manage(state);
  }
  ~AcpSpawnTest() override { runtime->shutdown(); }

  std::filesystem::path workspace() const { return root.path() / "work"; }
  std::filesystem::path record() const { return root.path() / "record.txt"; }

  Result<AgentHandle, AgentError> start(const AcpAgentDefinition& definition, std::optional<std::uint16_t> port,
                                        AcpStartOptions options = {}, std::string program = QZ_FAKE_ACP,
                                        AgentSpawnConfig config = {}) {
    config.session_id = kSession;
    config.workspace_path = workspace().string();
    options.path_value = "/usr/bin:/bin";
    return qz::testing::block_on(runtime->executor(),
                                 start_acp_agent(app, definition, std::move(program), port, std::move(config),
                                                 std::move(options)));
  }

  // No process runs this test's stand-in any more (its tree was ended). Other
  // tests run the same program at the same time: only a process recording
  // into this test's file counts.
  [[nodiscard]] bool fake_still_runs() const {
    const std::string own_record = "FAKE_ACP_RECORD=" + record().string() + '\0';
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      if (qz::testing::read_text_file(entry.path() / "cmdline").find(QZ_FAKE_ACP) == std::string::npos) continue;
      if (qz::testing::read_text_file(entry.path() / "environ").find(own_record) != std::string::npos) return true;
    }
    return false;
  }

  qz::testing::ScopedTempDir root;
  qz::testing::ScopedEnv home{"HOME", root.path().string()};
  qz::testing::ScopedEnv data{"QUILLARBOR_APP_DATA_DIR", (root.path() / "data").string()};
  qz::testing::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", (root.path() / "runtime").string()};
  qz::testing::ScopedEnv recorded{"FAKE_ACP_RECORD", record().string()};
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  qz::testing::SessionDatabase database;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(database.database());
};

TEST_F(AcpSpawnTest, RefusalsBeforeAnyProcess) {
  EXPECT_THAT(start(grok_definition(), std::nullopt),
              qz::testing::HasError(
                  "Spawn failed: Grok Build cannot start without Quillarbor's approval server: its PreToolUse hook is "
                  "the only gate on its tool calls, and grok runs a tool whose hook cannot answer."));
  EXPECT_THAT(start(opencode_definition(), std::nullopt, {}, (root.path() / "no" / "opencode").string()),
              qz::testing::HasError("Spawn failed: opencode acp: executable path does not exist or is not a file: " +
                                    (root.path() / "no" / "opencode").string()));
  AcpStartOptions review;
  review.review_lookup = [this](const std::string&) -> Result<std::optional<approval_server::ReviewEventBinding>, std::string> {
    return std::optional<approval_server::ReviewEventBinding>(
        approval_server::ReviewEventBinding{workspace().string(), "a", "b", "c"});
  };
  EXPECT_THAT(start(opencode_definition(), std::nullopt, review),
              qz::testing::HasError("Spawn failed: Live private review ownership has no durable managed-session marker"));
  AcpStartOptions broken;
  broken.review_lookup = [](const std::string&) -> Result<std::optional<approval_server::ReviewEventBinding>, std::string> {
    return fail(std::string("Review event registry is unavailable"));
  };
  EXPECT_THAT(start(opencode_definition(), std::nullopt, broken),
              qz::testing::HasError("Spawn failed: Could not verify private review policy: Review event registry is unavailable"));
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(AcpSpawnTest, EachAgentGetsItsCommandLineAndTheFirstLineIsInitialize) {
  struct Case {
    const AcpAgentDefinition& definition;
    std::optional<std::uint16_t> port;
    std::string argv;
  };
  AgentSpawnConfig config;
  config.model = "m-1";
  config.effort = "high";
  const std::vector<Case> cases = {
      {opencode_definition(), std::nullopt, "argv: acp --cwd " + workspace().string()},
      {grok_definition(), 4242,
       "argv: --permission-mode default agent --no-leader -m m-1 --reasoning-effort high stdio"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(record());
    auto started = start(c.definition, c.port, {}, QZ_FAKE_ACP, config);
    ASSERT_THAT(started, qz::testing::IsOk());
    const std::string lines = qz::testing::read_text_file(record());
    EXPECT_THAT(lines, StartsWith(c.argv + "\n" + R"({"jsonrpc":"2.0","id":0,"method":"initialize",)"));
    EXPECT_EQ((*started)->agent_id(), c.definition.agent);
    qz::testing::block_on(runtime->executor(), (*started)->shutdown());
    EXPECT_FALSE(fake_still_runs());
  }
}

// The start waits exactly as long as the agent takes to answer `initialize`,
// and no fixed while more: an answer at once is ready in moments (inside 3 s
// however busy the machine),
// a late answer is still waited for, and an agent that exits before
// answering fails the start with the handshake's own text, its tree ended.
TEST_F(AcpSpawnTest, TheStartEndsAtTheInitializeAnswer) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    const char* variable;
    const char* value;
    std::optional<std::string> error;
    milliseconds at_least;
    milliseconds below;
  };
  const std::vector<Case> cases = {
      {"answers at once", "FAKE_ACP_INIT_DELAY_MS", "0", std::nullopt, milliseconds(0), milliseconds(3000)},
      {"answers after 1.5 s", "FAKE_ACP_INIT_DELAY_MS", "1500", std::nullopt, milliseconds(1500), milliseconds(10'000)},
      {"exits unanswered", "FAKE_ACP_INIT_EXIT", "3", "Protocol error: initialize failed: request was cancelled",
       milliseconds(0), milliseconds(10'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record());
    qz::testing::ScopedEnv scripted(c.variable, c.value);
    const auto began = std::chrono::steady_clock::now();
    auto started = start(opencode_definition(), std::nullopt);
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    if (c.error) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().display(), *c.error);
    } else {
      ASSERT_THAT(started, qz::testing::IsOk());
      EXPECT_THAT(qz::testing::read_text_file(record()), HasSubstr(R"("method":"session/new")"));
      qz::testing::block_on(runtime->executor(), (*started)->shutdown());
    }
    EXPECT_FALSE(fake_still_runs());
  }
}

// A Grok session's hook token is issued for it and revoked once the
// session is gone.
TEST_F(AcpSpawnTest, GrokHookTokenLivesAsLongAsTheSession) {
  qz::testing::ScopedEnv token_recorded("FAKE_ACP_RECORD_TOKEN", "1");
  auto started = start(grok_definition(), 4242);
  ASSERT_THAT(started, qz::testing::IsOk());
  const std::string lines = qz::testing::read_text_file(record());
  const auto at = lines.find("token: ");
  ASSERT_NE(at, std::string::npos) << lines;
  const std::string token = lines.substr(at + 7, lines.find('\n', at) - at - 7);
  EXPECT_EQ(state->approval_broker->session_for_token(token), std::optional<std::string>(kSession));
  qz::testing::block_on(runtime->executor(), (*started)->shutdown());
  started->reset();
  EXPECT_EQ(state->approval_broker->session_for_token(token), std::nullopt);
}

// A refusal after the spawn (no loadSession for a resume) ends the tree
// before the start reports it.
TEST_F(AcpSpawnTest, AFailedOpenEndsTheTreeFirst) {
  qz::testing::ScopedEnv no_load("FAKE_ACP_NO_LOAD", "1");
  AgentSpawnConfig config;
  config.resume_cli_session_id = "ses_earlier";
  auto started = start(opencode_definition(), std::nullopt, {}, QZ_FAKE_ACP, config);
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error().display(), HasSubstr("session/load (agent did not advertise loadSession)"));
  EXPECT_FALSE(fake_still_runs());
}

// A managed writer session runs in its isolated runtime: the stand-in agent
// gets a cleared environment holding the runtime's assignments, activates
// the managed agent and the frozen route from the configuration content (so
// the attestation passes), and the isolation root goes with the session.
TEST_F(AcpSpawnTest, AManagedOpenCodeSessionRunsInItsIsolatedRuntime) {
  database.sql(std::string("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, "
                           "created_at) VALUES ('") +
               kSession + "', 'run-1', 'step-1', 1, 'agent_turn', 1)");
  const auto temp = root.path() / "tmp";
  std::filesystem::create_directories(temp);
  qz::testing::ScopedEnv tmpdir("TMPDIR", temp.string());
  AgentSpawnConfig config;
  config.model = "fake/model-a";

  auto started = start(opencode_definition(), std::nullopt, {}, QZ_FAKE_ACP, config);
  ASSERT_THAT(started, qz::testing::IsOk());
  std::vector<std::filesystem::path> roots;
  for (const auto& entry : std::filesystem::directory_iterator(temp)) roots.push_back(entry.path());
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_THAT(roots.front().filename().string(), StartsWith("quillarbor-managed-opencode-"));
  const std::string lines = qz::testing::read_text_file(roots.front() / "home" / "fake-acp-record.txt");
  EXPECT_THAT(lines, StartsWith("argv: acp --cwd " + workspace().string() + "\nenv: "));
  const std::string names = lines.substr(lines.find("env: "), lines.find('\n', lines.find("env: ")) - lines.find("env: "));
  for (const char* name : {" OPENCODE_PERMISSION", " OPENCODE_CONFIG_CONTENT", " XDG_CONFIG_HOME", " PATH", " TMPDIR"}) {
    EXPECT_THAT(names, HasSubstr(name));
  }
  for (const char* name : {" HOME", " FAKE_ACP_RECORD", " QUILLARBOR_APP_DATA_DIR"}) {
    EXPECT_THAT(names + " ", ::testing::Not(HasSubstr(std::string(name) + " ")));
  }
  // Only the version gate's run saw this test's environment.
  EXPECT_EQ(qz::testing::read_text_file(record()), "argv: --version\n");

  // The child is known by its isolated home (its environment holds nothing of this test's).
  const std::string own_home = "OPENCODE_TEST_HOME=" + (roots.front() / "home").string() + '\0';
  const auto managed_child_runs = [&own_home] {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      if (qz::testing::read_text_file(entry.path() / "cmdline").find(QZ_FAKE_ACP) == std::string::npos) continue;
      if (qz::testing::read_text_file(entry.path() / "environ").find(own_home) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(managed_child_runs());

  qz::testing::block_on(runtime->executor(), (*started)->shutdown());
  started->reset();
  EXPECT_FALSE(std::filesystem::exists(roots.front()));
  EXPECT_FALSE(managed_child_runs());
}

}  // namespace
}  // namespace qz::agents::acp
