#pragma once
// Setup steps for the background loops that wake only on a period: they run
// on the runtime's periodic context (core/runtime/periodic_context.hpp), so
// that an idle process wakes one thread per expiry.

#include "ipc/subsystem.hpp"

namespace qz::ipc {

// A setup step that starts `task` detached on the periodic context.
SetupStep start_periodic_task(std::string_view name, AppTask task);

}  // namespace qz::ipc
