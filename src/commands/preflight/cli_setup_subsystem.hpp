#pragma once
// The agent CLI installer command: install_or_update_cli.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem cli_setup_subsystem();

}  // namespace qz::subsystems
