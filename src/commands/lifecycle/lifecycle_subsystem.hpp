#pragma once
// The application's start-up, shell and lifecycle subsystem: its commands
// (the list gives every one of them subsystem 1) and its observers started by
// the setup hook. The ordered start-up itself is lib's.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

[[nodiscard]] ipc::Subsystem lifecycle_subsystem();

}  // namespace qz::subsystems
