// The opt-in tier against the real OpenCode CLI (scripts/test-real-clis runs
// it inside a network namespace with only loopback, HOME and the XDG folders
// in a temporary folder): the session start connects, the agent attests
// protocol 1 and loadSession, its session/new without `modes` gives modes
// built from its configuration options, plan goes through
// session/set_config_option, and the managed version gate refuses a release
// newer than the verified one. Skipped unless QUILLARBOR_REAL_OPENCODE names
// the CLI.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "agents/acp/acp_agent_session.hpp"
#include "agents/acp/acp_spawn.hpp"
#include "agents/acp/acp_start_gates.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(RealOpenCodeCliTest, StartsWithSynthesisedModesAndEntersPlanThroughTheConfigOption) {
  const char* cli = std::getenv("QUILLARBOR_REAL_OPENCODE");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_OPENCODE is not set";

  auto gate = opencode_version_gate(cli);
  ASSERT_FALSE(gate.has_value());
  EXPECT_THAT(gate.error(), MatchesRegex("managed OpenCode sessions require the verified 1\\.17\\.18 release; "
                                         "detected 1\\.19\\.[0-9]+ \\(UntestedNewer\\)"));

  qz::testing::ScopedTempDir workspace;
  auto runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  auto state = std::make_shared<AppState>(qz::testing::temporary_main_database());
  state->approval_broker = std::make_shared<ApprovalBroker>();
  app.state().manage(state);
  AgentSpawnConfig config;
  config.session_id = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  config.workspace_path = workspace.path().string();
  auto started = qz::testing::block_on(runtime->executor(),
                                       start_acp_agent(app, opencode_definition(), cli, std::nullopt, config));
  ASSERT_TRUE(started.has_value()) << started.error().display();
  auto* session = dynamic_cast<AcpAgentSession*>(started->get());
  ASSERT_NE(session, nullptr);
  {
    auto acp = session->state()->lock();
    EXPECT_FALSE(acp->acp_session_id.empty());
    EXPECT_EQ(acp->agent_capabilities.find("loadSession")->as_bool(), std::optional<bool>(true));
    EXPECT_TRUE(acp->modes_from_config_option);
    ASSERT_TRUE(acp->modes.has_value());
    EXPECT_THAT(json::to_string(*acp->modes), HasSubstr(R"("plan")"));
  }
  auto planned = qz::testing::block_on(runtime->executor(), session->apply_mode(PermissionMode::kPlan));
  EXPECT_TRUE(planned.has_value()) << planned.error().display();
  qz::testing::block_on(runtime->executor(), (*started)->shutdown());
}

}  // namespace
}  // namespace qz::agents::acp
