#pragma once
// The spec writer's commands and its exit step.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

[[nodiscard]] ipc::Subsystem rorarazivo_subsystem();

}  // namespace qz::subsystems
