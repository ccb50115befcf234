#pragma once
// The texts with which the IPC layer rejects a call before or instead of
// running its command.

#include <string>
#include <string_view>

namespace qz::ipc {

// "Command <name> not found": the name exactly as sent (an empty name leaves
// two blanks).
std::string unknown_command_text(std::string_view name);

// "NOT_IMPLEMENTED: <name>" for commands whose subsystem is not built yet.
std::string not_implemented_text(std::string_view name);

// The command name as it appears inside argument failures: the plain name,
// except for the retired browser-proof and documentation commands whose name
// has always been shown in double quotes.
std::string command_name_in_messages(std::string_view name);

// "invalid args `<key>` for command `<name>`: <inner>".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner);

// Inner texts of named-argument failures.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

// A shared-state parameter whose type was never registered.
std::string state_not_managed_text(std::string_view command, std::string_view key);
// A calling-window parameter when the call did not come from a window.
std::string not_a_window_text(std::string_view command, std::string_view key);

}  // namespace qz::ipc
