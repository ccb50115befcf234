#pragma once
// The session core's door on a test's own AppState, one that may live on the
// stack: the door shares no ownership of it, so the test keeps the state
// alive as long as the door.

#include <memory>

#include "agents/app_state.hpp"
#include "sessions/session_core.hpp"

namespace qz::testing {

inline std::unique_ptr<sessions::SessionCore> session_core_on(agents::AppState& state) {
  return std::make_unique<sessions::SessionCore>(std::shared_ptr<agents::AppState>(std::shared_ptr<void>(), &state));
}

}  // namespace qz::testing
