#pragma once
// The supervised merge integration commands.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

[[nodiscard]] ipc::Subsystem merge_integration_subsystem();

}  // namespace qz::subsystems
