// create_session for an orchestration step's session: with the registry the
// application installs, an explicit owner reserves the session in memory
// and durably before anything is written, the managed Claude CLI starts,
// and the session is published for its step; a reservation the durable
// guards refuse leaves nothing behind. The CLI's own PreToolUse hook command
// is then run against the real approval server: the managed policy answers
// it and nobody is asked.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/approval_server/approval_server.hpp"
#include "core/app_error.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/registry_cancellation.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/records/managed_session_binding.hpp"
#include "storage/records/session_rows.hpp"
#include "support/process_wait.hpp"
#include "support/result_matchers.hpp"

namespace qz::session_flows {
namespace managed_spawn_test {

using qz::testing::LiveSessionSandbox;

constexpr const char* kSessionId = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr const char* kOtherId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

void run_sql(LiveSessionSandbox& sandbox, const std::string& sql) {
  auto done = sandbox.state().database->with_connection([&](storage::Connection& connection) -> Result<void> {
    auto ran = connection.execute_batch(sql);
    if (!ran.has_value()) return fail(AppError::database(ran.error().message));
    return {};
  });
  ASSERT_TRUE(done.has_value()) << sql;
}

// The approval hook command of the CLI's recorded --settings, as the CLI
// itself reads it.
std::string recorded_hook_command(const std::filesystem::path& args_file) {
  std::ifstream in(args_file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string args = all.str();
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < args.size();) {
    const std::size_t end = args.find('\0', start);
    pieces.push_back(args.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (pieces[i] != "--settings") continue;
    const std::string& settings = pieces[i + 1];
    const std::size_t from = settings.find(R"("command":")");
    if (from == std::string::npos) break;
    std::string command;
    for (std::size_t at = from + 11; at < settings.size(); ++at) {
      if (settings[at] == '\\' && at + 1 < settings.size()) {
        command += settings[++at];
      } else if (settings[at] == '"') {
        break;
      } else {
        command += settings[at];
      }
    }
    return command;
  }
  return {};
}

// Runs the hook command through /bin/sh in the CLI's recorded environment
// with a PreToolUse call on its standard input, as the CLI does.
std::string run_hook(const std::filesystem::path& folder, const std::filesystem::path& env_file,
                     const std::string& command, const std::string& call) {
  std::ofstream(folder / "hook.sh") << command;
  std::ofstream(folder / "call.json") << call;
  const std::string line = "xargs -0 -a " + env_file.string() + " sh -c 'exec env -i \"$@\" /bin/sh " +
                           (folder / "hook.sh").string() + " < " + (folder / "call.json").string() + "' _";
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    ::pclose(pipe);
  }
  return out;
}

TEST(ManagedSpawn, AnOwnedSessionIsReservedStartedAndPublishedForItsStep) {
  LiveSessionSandbox sandbox;
  approval_server::ApprovalServerOptions options;
  options.decision.broker = sandbox.state().approval_broker;
  auto server = approval_server::ApprovalServer::start(sandbox.app(), std::move(options));
  ASSERT_TRUE(server.has_value()) << server.error();
  sandbox.state().approval_broker->publish_approval_port((*server)->port());
  std::filesystem::create_directories(sandbox.project() / "fake-record");
  orchestration::RunLifecycleRegistry lifecycle;
  orchestration::managed::install_managed_sessions(sandbox.core(), lifecycle);
  run_sql(sandbox,
          "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
          "updated_at) VALUES ('r', '" + sandbox.project().string() +
              "', 'k', 'ship', '{\"edges\":[],\"nodes\":[{\"id\":\"write\",\"kind\":\"agent_task\","
              "\"acceptanceCriteria\":[],\"workspace\":{\"access\":\"read_only\",\"isolation\":\"shared\"},"
              "\"executor\":{\"agentId\":\"claude_code\",\"modelId\":\"m\",\"permissionProfile\":"
              "\"guarded\"}}]}', 'running', 1, 1);"
              "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
              "VALUES ('write-1', 'r', 'write', 1, 'running', 1, 1)");

  CreateSessionRequest request;
  request.project_path = sandbox.project().string();
  request.model = "m";
  request.requested_session_id = kOtherId;
  request.orchestration_owner = agents::OrchestrationAgentSessionOwner{"r", "write", 2};
  EXPECT_THAT(sandbox.create(request),
              qz::testing::HasError("Orchestration session attempt 2 is stale for step write; latest attempt is 1"));
  EXPECT_TRUE(sandbox.state().live_sessions.lock()->empty());
  EXPECT_FALSE(sandbox.state().orchestration_sessions->is_native_managed(kOtherId));

  request.requested_session_id = kSessionId;
  request.orchestration_owner = agents::OrchestrationAgentSessionOwner{"r", "write", 1};
  auto created = sandbox.create(request);
  ASSERT_THAT(created, qz::testing::IsOk());
  auto registry =
      std::dynamic_pointer_cast<orchestration::managed::ManagedSessionRegistry>(sandbox.state().orchestration_sessions);
  ASSERT_NE(registry, nullptr);
  auto entry = registry->find(kSessionId);
  ASSERT_THAT(entry, qz::testing::IsOk());
  ASSERT_NE(*entry, nullptr);
  EXPECT_TRUE((*entry)->claimed);
  EXPECT_TRUE((*entry)->published);
  auto marker = storage::read_managed_session_marker(*sandbox.state().database, kSessionId);
  ASSERT_THAT(marker, qz::testing::IsOk());
  ASSERT_TRUE(marker->has_value());
  EXPECT_EQ((*marker)->run_id, "r");
  EXPECT_FALSE((*marker)->settled);

  // The attempt is bound to its session and the CLI reported the managed
  // policy at start-up; then its hooks are answered by the frozen step.
  run_sql(sandbox, std::string("UPDATE orchestration_step_attempts SET session_id = '") + kSessionId + "'");
  ASSERT_THAT(registry->publish_policy_attestation(kSessionId, std::nullopt), qz::testing::IsOk());
  const std::filesystem::path record = sandbox.project() / "fake-record";
  // The CLI records its arguments, then its environment, once it runs.
  qz::testing::wait_for_file_text(record / "env", [](const std::string& text) { return !text.empty(); });
  const std::string hook = recorded_hook_command(record / "args");
  ASSERT_FALSE(hook.empty());
  const std::string inside = (sandbox.project() / "README.md").string();
  EXPECT_THAT(run_hook(sandbox.home(), record / "env", hook, R"({"session_id":"cli","tool_name":"Read","tool_input":{"file_path":")" + inside +
                                 R"("}})"),
              ::testing::HasSubstr(R"("permissionDecision":"allow")"));
  const std::string bash = run_hook(sandbox.home(), record / "env", hook, R"({"session_id":"cli","tool_name":"Bash","tool_input":{"command":"ls"}})");
  EXPECT_THAT(bash, ::testing::HasSubstr(R"("permissionDecision":"deny")"));
  EXPECT_THAT(bash, ::testing::HasSubstr("Read-only orchestration sessions cannot use effectful tools"));
  EXPECT_TRUE(sandbox.events().payloads_of("tool-approval-request").empty());
}

}  // namespace managed_spawn_test
}  // namespace qz::session_flows
