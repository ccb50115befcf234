/*
 * Compares message texts, agent id codes and the debug form of signal outcomes with exact strings,
 * so a changed spelling fails here.
 */
#include "agents/agent_id.hpp"

#include "agents/process/group_signal_outcome.hpp"

namespace qz::agents {
namespace {

// Messages show the debug name, never the JSON code.
TEST(AgentIdTest, MessagesUseDebugNames) {
  EXPECT_EQ(codex_only_command_message("set_codex_policy", "s-1", AgentId::kClaudeCode),
            "set_codex_policy is only valid on Codex sessions; session s-1 is ClaudeCode");
  EXPECT_EQ(cannot_host_rorarazivo_message(AgentId::kOpenCode),
            "OpenCode cannot host a RoraRazivo session — developer instructions are not supported");
  EXPECT_EQ(adapter_not_registered_message(AgentId::kGrok), "Grok adapter not registered");
  EXPECT_EQ(approval_delivery_failed_message("a1", AgentId::kCodex, "s2", "closed"),
            "Failed to deliver approval a1 to Codex session s2: closed");
}

TEST(AgentIdTest, CodesRoundTripAndAreCaseSensitive) {
  for (auto id : {AgentId::kClaudeCode, AgentId::kCodex, AgentId::kOpenCode, AgentId::kGrok}) {
    EXPECT_EQ(parse_agent_id_code(agent_id_code(id)), id);
  }
  // The loop has shown that the code of each listed id parses, so these two refusals prove that
  // the debug names used in messages are not accepted as codes.
  EXPECT_EQ(parse_agent_id_code("Codex"), std::nullopt);
  EXPECT_EQ(parse_agent_id_code("ClaudeCode"), std::nullopt);
}

TEST(GroupSignalOutcomeTest, DebugForm) {
  // An outcome with a payload shows it quoted in parentheses; one without shows the bare name.
  EXPECT_EQ(debug_form(GroupSignalOutcome{group_signal_outcome::Failed{"access denied"}}), "Failed(\"access denied\")");
  EXPECT_EQ(debug_form(GroupSignalOutcome{group_signal_outcome::PermitExpired{}}), "PermitExpired");
}

}  // namespace
}  // namespace qz::agents
