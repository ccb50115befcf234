#pragma once
// The IPC arms of the per-session settings: the setting commands, the
// permission-mode and response-only commands, the Codex session commands,
// the answer to an agent's question and the stale close. The sessions
// subsystem binds them.

#include <vector>

#include "ipc/command_binding.hpp"

namespace qz::commands {

[[nodiscard]] std::vector<ipc::CommandBinding> session_settings_commands();

}  // namespace qz::commands
