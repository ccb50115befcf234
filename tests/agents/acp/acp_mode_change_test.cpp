#include "agents/acp/acp_mode_change.hpp"

#include <gmock/gmock.h>

#include "acp_session_fixture.hpp"
#include "core/json/parse.hpp"

namespace qz::agents::acp {
namespace {

using testing::AcpSessionFixture;

class AcpModeChangeTest : public AcpSessionFixture {
 protected:
  // "ok" or the error's display text.
  std::string apply(PermissionMode mode, AgentId agent = AgentId::kOpenCode) {
    auto applied = block_on(apply_acp_permission_mode(connection, state, mode, agent, std::chrono::milliseconds(200)));
    return applied.has_value() ? "ok" : applied.error().display();
  }
  void open_with(const char* modes, std::optional<std::string> current, bool from_option = false) {
    auto s = state->lock();
    s->acp_session_id = "ses_1";
    s->modes = *json::parse(modes);
    s->current_mode_id = std::move(current);
    s->modes_from_config_option = from_option;
  }
  std::vector<std::string> mode_requests() { return lines_with("\"method\":\"session/set_"); }
};

constexpr const char* kBuildArchitect =
    R"j({"availableModes":[{"id":"build"},{"id":"architect","name":"Plan (read-only)"}]})j";

// Entering plan sends one request (to the mode found by name), plan again
// sends nothing, another mode while in plan returns to the mode the session
// opened with, and a plain change only records the mode.
TEST_F(AcpModeChangeTest, EnterAndLeavePlan) {
  agent.reply("session/set_mode", "{}");
  open_with(kBuildArchitect, "build");
  EXPECT_EQ(apply(PermissionMode::kAutoAccept), "ok");
  EXPECT_EQ(apply(PermissionMode::kPlan), "ok");
  EXPECT_EQ(apply(PermissionMode::kPlan), "ok");
  EXPECT_EQ(apply(PermissionMode::kAuto), "ok");
  ASSERT_TRUE(peer.wait_for_lines(2));
  EXPECT_THAT(mode_requests(),
              ::testing::ElementsAre(
                  R"({"jsonrpc":"2.0","id":0,"method":"session/set_mode","params":{"sessionId":"ses_1","modeId":"architect"}})",
                  R"({"jsonrpc":"2.0","id":1,"method":"session/set_mode","params":{"sessionId":"ses_1","modeId":"build"}})"));
  EXPECT_EQ(state->lock()->permission_mode, PermissionMode::kAuto);
}

// Modes built from the configuration option change through
// session/set_config_option; leaving plan without an opening mode sends
// nothing.
TEST_F(AcpModeChangeTest, ConfigOptionAndNoOpeningMode) {
  agent.reply("session/set_config_option", "{}");
  open_with(R"({"currentModeId":null,"availableModes":[{"id":"build","name":"Build"},{"id":"plan","name":"plan"}]})",
            std::nullopt, true);
  EXPECT_EQ(apply(PermissionMode::kPlan), "ok");
  EXPECT_EQ(apply(PermissionMode::kNormal), "ok");
  EXPECT_THAT(mode_requests(),
              ::testing::ElementsAre(
                  R"({"jsonrpc":"2.0","id":0,"method":"session/set_config_option","params":{"sessionId":"ses_1","configId":"mode","value":"plan"}})"));
  EXPECT_EQ(state->lock()->permission_mode, PermissionMode::kNormal);
}

// Without a plan-equivalent mode plan is refused and nothing changes; a
// failed entry leaves the earlier mode; a timed-out return from plan fails
// and keeps plan recorded, so the next change away from plan asks again.
TEST_F(AcpModeChangeTest, Failures) {
  open_with(R"({"availableModes":[{"id":"build"}]})", "build");
  EXPECT_EQ(apply(PermissionMode::kPlan, AgentId::kGrok),
            "Capability not supported by Grok: plan-equivalent session mode (agent advertised none)");
  EXPECT_EQ(state->lock()->permission_mode, std::nullopt);

  open_with(kBuildArchitect, "build");
  state->lock()->permission_mode = PermissionMode::kAutoAccept;
  EXPECT_EQ(apply(PermissionMode::kPlan), "Send failed: session mode change to architect: session/set_mode timed out after 200ms");
  EXPECT_EQ(state->lock()->permission_mode, PermissionMode::kAutoAccept);
  state->lock()->permission_mode = PermissionMode::kPlan;
  EXPECT_EQ(apply(PermissionMode::kAuto), "Send failed: session mode change to build: session/set_mode timed out after 200ms");
  EXPECT_EQ(state->lock()->permission_mode, PermissionMode::kPlan);
  agent.reply("session/set_mode", "{}");
  EXPECT_EQ(apply(PermissionMode::kAuto), "ok");
  EXPECT_EQ(state->lock()->permission_mode, PermissionMode::kAuto);
  ASSERT_TRUE(peer.wait_for_lines(3));
  EXPECT_EQ(mode_requests().size(), 3u);
  EXPECT_THAT(mode_requests().back(), ::testing::HasSubstr(R"("modeId":"build")"));
}

}  // namespace
}  // namespace qz::agents::acp
