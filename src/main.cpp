// Process entry of the quillarbor executable: the command-gate helper, the
// confirmation helper, the Claude title hook, the usage text or the version
// line when the first argument is exactly one of their flags, otherwise the
// application (whatever other arguments it is given).
//
// The process keeps the file creation mask it was started with: its children
// (builds, terminals, agents, git) and what it writes into a project make
// files as the same programs do from the user's shell. The core's own files
// and folders set their private modes themselves.

#include <cstdio>
#include <cstdlib>
#include <span>

#include "core/panic/main_guard.hpp"
#include "lib/entry/confirm_helper_mode.hpp"
#include "lib/entry/gate_helper_mode.hpp"
#include "lib/entry/help_mode.hpp"
#include "lib/entry/title_hook_mode.hpp"
#include "lib/entry/version_mode.hpp"
#include "lib/startup/run_application.hpp"

int main(int argc, char** argv) {
  // Decided before anything else exists: the helpers never install a panic
  // hook, never log and never create anything in the data directory.
  if (auto code = qz::lib::run_command_gate_helper_mode(std::span<const char* const>(argv, static_cast<std::size_t>(argc)))) {
    std::exit(*code);
  }
  if (auto code = qz::lib::run_confirm_helper_mode(std::span<const char* const>(argv, static_cast<std::size_t>(argc)))) {
    std::exit(*code);
  }
  if (auto code = qz::lib::run_title_hook_mode(std::span<const char* const>(argv, static_cast<std::size_t>(argc)))) {
    std::exit(*code);
  }
  if (auto code = qz::lib::run_help_mode(std::span<const char* const>(argv, static_cast<std::size_t>(argc)))) {
    std::exit(*code);
  }
  if (auto code = qz::lib::run_version_mode(std::span<const char* const>(argv, static_cast<std::size_t>(argc)))) {
    std::exit(*code);
  }
  return qz::run_main_guarded(qz::lib::run_application);
}
