/*
 * Puts the start-up step that failed in front of the pseudo-terminal's error text.
 */
#include "terminal/terminal_messages.hpp"

namespace qz::terminal {

AppError spawn_shell_failed(std::string_view pty_error) {
  return AppError::terminal("Failed to spawn shell: " + std::string(pty_error));
}

AppError take_writer_failed(std::string_view pty_error) {
  return AppError::terminal("Failed to take writer: " + std::string(pty_error));
}

}  // namespace qz::terminal
