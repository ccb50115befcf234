/*
 * Erases one session id from two separately guarded tables; each temporary guard ends with its
 * statement, so the locks never overlap.
 */
#include "agents/session_tables/codex_session_choices.hpp"

namespace qz::agents {

void forget_codex_session_choices(CodexMultiAgentSessions& multi_agent, CodexServiceTiers& tiers,
                                  std::string_view session_id) {
  const std::string id(session_id);
  multi_agent.lock()->erase(id);
  tiers.lock()->erase(id);
}

}  // namespace qz::agents
