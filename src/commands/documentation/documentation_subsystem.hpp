#pragma once
// The documentation commands.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

[[nodiscard]] ipc::Subsystem documentation_subsystem();

}  // namespace qz::subsystems
