#pragma once
// Availability of the "agent" evidence provider of the project-context
// engine: it runs only while agent learning is switched on.

#include <string>

#include "core/result.hpp"

namespace qz::storage {

// Succeeds when agent learning is on; otherwise the reason text
// "agent learning is disabled".
Result<void, std::string> check_agent_provider_available(bool agent_learning_enabled);

}  // namespace qz::storage
