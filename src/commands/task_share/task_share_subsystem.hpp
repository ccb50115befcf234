#pragma once
// The shared task-board commands: key requests and their answers, invitations,
// the listings of a board's people, and the lists of shared boards.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem task_share_subsystem();

}  // namespace qz::subsystems
