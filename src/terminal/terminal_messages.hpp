#pragma once
// Failures of starting a terminal's shell. They travel as AppError's
// TerminalError, so the interface reads "Terminal error: Failed to spawn shell: ...".

#include <string_view>

#include "core/app_error.hpp"

namespace qz::terminal {

AppError spawn_shell_failed(std::string_view pty_error);
AppError take_writer_failed(std::string_view pty_error);

}  // namespace qz::terminal
