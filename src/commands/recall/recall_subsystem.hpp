#pragma once
// The recall vault commands.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

[[nodiscard]] ipc::Subsystem recall_subsystem();

}  // namespace qz::subsystems
