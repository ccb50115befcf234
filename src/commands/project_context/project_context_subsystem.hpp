#pragma once
// The project-context commands (activation, status, updates, diagnostics,
// local data deletion) and the exit steps of the tool bridge and the manager.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem project_context_subsystem();

}  // namespace qz::subsystems
