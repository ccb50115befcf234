#pragma once
// The application's start-up, shell and lifecycle subsystem: its commands
// (the list gives every one of them subsystem 1).

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

[[nodiscard]] ipc::Subsystem lifecycle_subsystem();

}  // namespace qz::subsystems
