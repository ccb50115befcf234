#pragma once
// The neighbour operations that the start-up merge-integration sweep calls,
// in the least form their subsystems promise until those subsystems are
// built: the supervised-integration switch read from settings.json (once per
// process), the receipt purge, the in-process worktree lifecycle lock, the
// start-up reconciliation of the ledger, the worktree garbage collection,
// the sweep of stranded managed Claude homes and the real telemetry purge.

#include "merge_integration/startup_sweep.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::lib {

[[nodiscard]] merge_integration::StartupSweepServices startup_sweep_services(const shell::ApplicationHandle& app);

}  // namespace qz::lib
