#pragma once
// IPC commands of the application's lifecycle.

#include "lifecycle/clean_shutdown.hpp"

namespace qz::commands {

// `was_clean_shutdown`: whether the previous run reached its exit sequence.
// Fixed for the whole run.
[[nodiscard]] bool was_clean_shutdown(const lifecycle::StartupFlags& flags);

}  // namespace qz::commands
