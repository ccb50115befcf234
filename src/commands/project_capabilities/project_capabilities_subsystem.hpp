#pragma once
// The project capability commands.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

[[nodiscard]] ipc::Subsystem project_capabilities_subsystem();

}  // namespace qz::subsystems
