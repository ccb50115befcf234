#pragma once
// The settings commands: get_settings, update_settings and
// mutate_project_approved_tools.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem settings_subsystem();

}  // namespace qz::subsystems
