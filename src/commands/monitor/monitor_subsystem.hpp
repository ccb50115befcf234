#pragma once
// The monitor commands: configurations, scans, findings, runs and statistics.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem monitor_subsystem();

}  // namespace qz::subsystems
