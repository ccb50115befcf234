#pragma once
// The remote-access commands: the settings section and its switch, the linked
// devices, their audit events, and the agent usage windows and their sync.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem remote_subsystem();

}  // namespace qz::subsystems
