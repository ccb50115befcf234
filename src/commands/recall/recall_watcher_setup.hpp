#pragma once
// The recall subsystem's set-up step that installs the commit watchers' hold
// table where the session core reaches it.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

// The first session of a project with recall on starts its commit watcher;
// the hold table stops it when the last one closes. The table is recall's
// own; the session core reaches it through AppState, so it is installed
// there.
void install_recall_watcher_starter(const ipc::SetupContext& context);

}  // namespace qz::subsystems
