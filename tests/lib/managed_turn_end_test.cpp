// A managed Claude session's turn end, with the registry the application
// installs: the CLI reports its start-up policy and ends its turn, and the
// step's terminal is durably attested before the interface sees the event
// that ended the turn. A CLI that starts under another permission mode is
// rejected in the middle of its turn, and the rejection is durably staged
// against the step attempt. The real Claude CLI runs the same way when
// QUILLARBOR_REAL_CLAUDE names it (inside a network namespace of its own).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "agents/claude_code/approval_server/approval_server.hpp"
#include "core/app_error.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/registry_cancellation.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "support/eventually.hpp"
#include "support/result_matchers.hpp"

namespace qz::session_flows {
namespace managed_turn_end_test {

using orchestration::managed::ManagedSessionRegistry;
using orchestration::managed::PolicyAttestation;

constexpr const char* kSessionId = "5d2c7a90-1e3b-4f6a-9c8d-2b4e6f8a0c1e";
const agents::OrchestrationAgentSessionOwner kOwner{"r", "ask", 1};

// A stand-in CLI that starts under `mode` and ends each turn with the
// result fields `usage` (full usage by default).
std::string fake_cli(std::string_view mode,
                     std::string_view usage = R"("total_cost_usd":0.01,"usage":{"input_tokens":7,"output_tokens":3})") {
  return std::string(R"sh(if [ "$1" = "--version" ]; then echo "2.1.207 (Claude Code)"; exit 0; fi
while IFS= read -r line; do
  case $line in
    *'"type":"control_request"'*)
      id=$(printf '%s' "$line" | sed 's/.*"request_id":"\([^"]*\)".*/\1/')
      printf '%s\n' "{\"type\":\"control_response\",\"response\":{\"subtype\":\"success\",\"request_id\":\"$id\",\"response\":{}}}"
      ;;
    *'"type":"user"'*)
      printf '%s\n' '{"type":"system","subtype":"init","session_id":"c1","model":"claude-test","permissionMode":")sh") +
         std::string(mode) + R"sh(","tools":[],"mcp_servers":[]}'
      printf '%s\n' '{"type":"assistant","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-test","content":[{"type":"text","text":"hello"}]},"session_id":"c1"}'
      printf '%s\n' '{"type":"result","subtype":"success","is_error":false,"duration_ms":5,"num_turns":1,"result":"hello","session_id":"c1","stop_reason":"end_turn",)sh" +
         std::string(usage) + R"sh(}'
      ;;
  esac
done
)sh";
}

// V2 run r with the read-only Claude Code step "ask", whose first attempt
// the session kSessionId runs.
class ManagedClaudeTurn {
 public:
  ManagedClaudeTurn() {
    approval_server::ApprovalServerOptions options;
    options.decision.broker = sandbox.state().approval_broker;
    auto server = approval_server::ApprovalServer::start(sandbox.app(), std::move(options));
    EXPECT_TRUE(server.has_value());
    if (server.has_value()) server_ = std::move(*server);
    sandbox.state().approval_broker->publish_approval_port(server_->port());
    orchestration::managed::install_managed_sessions(sandbox.core(), lifecycle, sandbox.runtime().executor());
    registry = std::dynamic_pointer_cast<ManagedSessionRegistry>(sandbox.state().orchestration_sessions);
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('r', '" +
        sandbox.project().string() +
        "', 'k', 'ship', '{\"schemaVersion\":2,\"edges\":[],\"nodes\":[{\"id\":\"ask\",\"kind\":\"agent_task\","
        "\"acceptanceCriteria\":[],\"workspace\":{\"access\":\"read_only\",\"isolation\":\"shared\"},"
        "\"executor\":{\"agentId\":\"claude_code\",\"modelId\":\"m\",\"permissionProfile\":\"guarded\"}}]}', "
        "'running', 1, 1);"
        "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
        "VALUES ('ask-1', 'r', 'ask', 1, 'running', 1, 1)");
  }

  void sql(const std::string& text) {
    auto done = sandbox.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto ran = connection.execute_batch(text);
      if (!ran.has_value()) return fail(AppError::database(ran.error().message));
      return {};
    });
    ASSERT_TRUE(done.has_value()) << text;
  }
  std::string value(const std::string& query) {
    auto read = sandbox.state().database->with_connection([&](storage::Connection& connection) -> Result<std::string> {
      auto got = connection.query_value<std::string>(query);
      if (!got.has_value()) return fail(AppError::database(got.error().message));
      return got->value_or("NULL");
    });
    return read.value_or("unreadable");
  }

  // Starts the session for its step, arms its one turn and sends the prompt.
  void start_and_prompt() {
    CreateSessionRequest request;
    request.project_path = sandbox.project().string();
    request.isolation = "shared";
    request.model = "m";
    request.requested_session_id = kSessionId;
    request.orchestration_owner = kOwner;
    auto created = sandbox.create(request);
    ASSERT_THAT(created, qz::testing::IsOk());
    // The admission binds the attempt to the session it started.
    sql(std::string("UPDATE orchestration_step_attempts SET session_id = '") + kSessionId + "'");
    ASSERT_THAT(registry->publish_writer_policy(kSessionId, kOwner), qz::testing::IsOk());
    ASSERT_THAT(registry->arm_writer_turn_attestation(kSessionId, kOwner), qz::testing::IsOk());
    auto prompt = [&]() -> boost::asio::awaitable<Result<void, agents::AgentError>> {
      auto live = co_await sandbox.state().live_agents.lock();
      co_return co_await live->at(kSessionId)->send_prompt("go");
    };
    auto sent = qz::testing::block_on(sandbox.runtime().executor(), prompt());
    ASSERT_TRUE(sent.has_value()) << sent.error().display();
  }

  std::vector<std::string> turn_ends() {
    std::vector<std::string> ends;
    for (const auto& payload : sandbox.events().payloads_of(std::string("claude-chat-") + kSessionId)) {
      if (payload.find(R"("type":"turn_complete")") != std::string::npos) ends.push_back(payload);
    }
    return ends;
  }

  // The entry's own slot: a rejected session is torn down, and the
  // registry's read no longer serves it.
  std::optional<PolicyAttestation::Kind> policy() {
    auto entry = registry->find(kSessionId);
    if (!entry.has_value() || *entry == nullptr) return std::nullopt;
    auto slot = (*entry)->policy_attestation.lock();
    if (!slot) return std::nullopt;
    return (*slot)->kind;
  }

  // Outlives the sandbox, whose runtime may still run the registry's tasks.
  orchestration::RunLifecycleRegistry lifecycle;
  qz::testing::LiveSessionSandbox sandbox;
  std::shared_ptr<ManagedSessionRegistry> registry;

 private:
  std::unique_ptr<approval_server::ApprovalServer> server_;
};

TEST(ManagedTurnEnd, TheTurnEndIsAttestedBeforeTheInterfaceSeesIt) {
  ManagedClaudeTurn turn;
  turn.sandbox.install_claude_script(fake_cli("dontAsk"));
  ASSERT_NO_FATAL_FAILURE(turn.start_and_prompt());
  ASSERT_TRUE(qz::testing::eventually([&] { return !turn.turn_ends().empty(); }));
  EXPECT_EQ(turn.policy(), PolicyAttestation::Kind::kAttested);
  // Published before the held event was let through.
  EXPECT_EQ(turn.value("SELECT outcome || '|' || cost_usd || '|' || input_tokens || '|' || output_tokens || '|' || "
                       "session_id FROM orchestration_agent_terminal_attestations"),
            std::string("succeeded|0.01|7|3|") + kSessionId);
  EXPECT_THAT(turn.value("SELECT output_json FROM orchestration_agent_terminal_attestations"),
              ::testing::HasSubstr("hello"));
  EXPECT_EQ(turn.value("SELECT status FROM orchestration_step_attempts"), "running");
  EXPECT_TRUE(turn.sandbox.events().payloads_of("orchestration-run-event").empty());
}

// A turn end without usage cannot be attested: the step attempt and the run
// fail, and their run events reach the interface before the held event.
TEST(ManagedTurnEnd, AnUnattestedTurnEndFailsTheStepAndItsRunEventsGoFirst) {
  ManagedClaudeTurn turn;
  turn.sandbox.install_claude_script(fake_cli("dontAsk", R"("total_cost_usd":0.01)"));
  ASSERT_NO_FATAL_FAILURE(turn.start_and_prompt());
  ASSERT_TRUE(qz::testing::eventually([&] { return !turn.turn_ends().empty(); }));
  EXPECT_EQ(turn.value("SELECT status || '|' || error_message FROM orchestration_step_attempts"),
            "failed|Provider usage attestation unavailable after dispatch: Managed agent reached a native terminal "
            "without complete usage; missing input_tokens, output_tokens");
  EXPECT_EQ(turn.value("SELECT count(*) FROM orchestration_agent_terminal_attestations"), "0");
  std::vector<std::string> order;
  for (const std::string& line : turn.sandbox.events().snapshot()) {
    if (line.find("orchestration-run-event") != std::string::npos) {
      order.push_back(line.find("run.status_changed") != std::string::npos ? "run" : "step");
    } else if (line.find(R"("type":"turn_complete")") != std::string::npos) {
      order.push_back("turn_complete");
    }
  }
  EXPECT_THAT(order, ::testing::ElementsAre("step", "run", "turn_complete"));
}

TEST(ManagedTurnEnd, AnotherPermissionModeIsRejectedAndTheRejectionStaysDurable) {
  ManagedClaudeTurn turn;
  turn.sandbox.install_claude_script(fake_cli("bypassPermissions"));
  ASSERT_NO_FATAL_FAILURE(turn.start_and_prompt());
  ASSERT_TRUE(qz::testing::eventually(
      [&] { return turn.value("SELECT status FROM orchestration_step_attempts") == "failed"; }));
  EXPECT_EQ(turn.value("SELECT error_message FROM orchestration_step_attempts"),
            "Provider usage attestation unavailable after dispatch: Managed Claude policy attestation failed "
            "mid-turn: Managed Claude policy attestation expected system/init permissionMode=dontAsk, received "
            "bypassPermissions; missing input_tokens, output_tokens");
  EXPECT_EQ(turn.value("SELECT status FROM orchestration_runs"), "failed");
  EXPECT_EQ(turn.value("SELECT count(*) FROM orchestration_agent_terminal_attestations"), "0");
  EXPECT_EQ(turn.policy(), PolicyAttestation::Kind::kRejected);
}

// The real CLI reports its start-up policy as soon as it takes the prompt;
// without a model behind it the turn then fails, which is not looked at.
std::optional<std::filesystem::path> real_claude() {
  const char* cli = std::getenv("QUILLARBOR_REAL_CLAUDE");
  if (cli == nullptr || *cli == '\0') return std::nullopt;
  return std::filesystem::absolute(cli);
}

TEST(RealClaudeManagedSessionTest, InDontAskItPassesThePolicyAttestation) {
  const auto cli = real_claude();
  if (!cli) GTEST_SKIP() << "QUILLARBOR_REAL_CLAUDE is not set";
  ManagedClaudeTurn turn;
  turn.sandbox.link_claude(*cli);
  ASSERT_NO_FATAL_FAILURE(turn.start_and_prompt());
  ASSERT_TRUE(qz::testing::eventually([&] { return turn.policy() != PolicyAttestation::Kind::kPending; },
                                            std::chrono::seconds(60)));
  EXPECT_EQ(turn.policy(), PolicyAttestation::Kind::kAttested);
}

TEST(RealClaudeManagedSessionTest, InBypassPermissionsItIsRejected) {
  const auto cli = real_claude();
  if (!cli) GTEST_SKIP() << "QUILLARBOR_REAL_CLAUDE is not set";
  ManagedClaudeTurn turn;
  // The core always asks for dontAsk; this stand-in hands the real CLI
  // bypassPermissions instead (as root the CLI takes it only in a sandbox).
  turn.sandbox.install_claude_script(
      "exec env IS_SANDBOX=1 sh -c 'for a; do [ \"$a\" = dontAsk ] && "
      "a=bypassPermissions; set -- \"$@\" \"$a\"; shift; done; exec " +
      cli->string() + " \"$@\"' _ \"$@\"\n");
  ASSERT_NO_FATAL_FAILURE(turn.start_and_prompt());
  ASSERT_TRUE(qz::testing::eventually(
      [&] { return turn.value("SELECT status FROM orchestration_step_attempts") == "failed"; },
      std::chrono::seconds(60)));
  EXPECT_THAT(turn.value("SELECT error_message FROM orchestration_step_attempts"),
              ::testing::HasSubstr("received bypassPermissions"));
  EXPECT_EQ(turn.policy(), PolicyAttestation::Kind::kRejected);
}

}  // namespace managed_turn_end_test
}  // namespace qz::session_flows
