#pragma once
// The preflight commands: the manifest, its capabilities' states, checks,
// skips, secrets, installers and the extraction of a manifest from a spec.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem preflight_subsystem();

}  // namespace qz::subsystems
