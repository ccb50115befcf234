/*
 * Checks how the optional agentId argument is read from a create_session message: a missing key
 * and null both mean no agent, while unknown names and byte payloads are errors with fixed
 * wording.
 */
#include "commands/session_flows/agent_id_argument.hpp"

#include "core/json/parse.hpp"

namespace qz::commands {
namespace {

// The handle is a local because the message's caller needs one; it outlives the read, and the
// returned value is an enum or a string that does not depend on it.
std::expected<std::optional<agents::AgentId>, std::string> read_agent_id(ipc::Payload payload) {
  shell::ApplicationHandle app;
  const ipc::IpcMessage message{"create_session", std::move(payload), {"main", app}};
  return read_optional_agent_id_argument(ipc::ArgumentRequest{"create_session", message});
}

TEST(AgentIdArgumentTest, Reading) {
  EXPECT_EQ(read_agent_id(json::parse(R"({"agentId":"codex"})").value()).value(), agents::AgentId::kCodex);
  EXPECT_EQ(read_agent_id(json::parse(R"({"agentId":null})").value()).value(), std::nullopt);
  EXPECT_EQ(read_agent_id(json::parse(R"({"projectPath":"/p"})").value()).value(), std::nullopt);

  // Names match case-sensitively, so Codex is refused although codex is accepted.
  const auto capitalised = read_agent_id(json::parse(R"({"agentId":"Codex"})").value());
  ASSERT_FALSE(capitalised.has_value());
  EXPECT_EQ(capitalised.error(),
            "invalid args `agentId` for command `create_session`: unknown variant `Codex`, expected one of "
            "`claude_code`, `codex`, `opencode`, `grok`");

  const auto bytes = read_agent_id(ipc::Bytes{1, 2, 3});
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(),
            "invalid args `agentId` for command `create_session`: command create_session expected a value for key "
            "agentId but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace qz::commands
