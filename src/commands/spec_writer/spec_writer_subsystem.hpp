#pragma once
// The spec writer's commands and its exit step.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

[[nodiscard]] ipc::Subsystem spec_writer_subsystem();

}  // namespace qz::subsystems
