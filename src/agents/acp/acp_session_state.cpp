/*
 * Builds the lock-guarded session record that its holders share through one pointer, and makes
 * random approval ids.
 */
#include "agents/acp/acp_session_state.hpp"

#include "core/ids/ids.hpp"

namespace qz::agents::acp {

AcpSharedState make_acp_session_state(bool read_only_helper) {
  auto state = std::make_shared<sync::Guarded<AcpSessionState>>();
  state->lock()->read_only_helper = read_only_helper;
  return state;
}

std::string new_approval_id() { return ids::new_uuid_v4(); }

}  // namespace qz::agents::acp
