#pragma once
// The managed-session registry that install_managed_sessions put into
// AppState's slot, for the bodies of the managed-session commands.

#include <memory>
#include <string>

#include "agents/events/orchestration_sessions.hpp"
#include "core/result.hpp"
#include "orchestration/managed/session_registry.hpp"

namespace qz::orchestration::managed {

// "Orchestration session registry is unavailable" when none is installed.
Result<std::shared_ptr<ManagedSessionRegistry>, std::string> installed_managed_registry(
    const agents::OrchestrationSessionSlot& sessions);

}  // namespace qz::orchestration::managed
