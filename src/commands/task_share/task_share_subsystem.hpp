#pragma once
// The shared task-board commands: key requests and their answers, invitations
// and the listings of a board's people.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem task_share_subsystem();

}  // namespace qz::subsystems
