/*
 * Decides whether this start is the confirmation helper and, if so, locates the socket and runs
 * the helper on it. Without the flag the result is nullopt; a surplus argument yields 2 and an
 * unknown socket folder 1, each with a line on stderr.
 */
#include "lib/entry/confirm_helper_mode.hpp"

#include <unistd.h>

#include <cstdio>

#include "platform/confirm/confirm_helper.hpp"
#include "platform/confirm/confirm_socket.hpp"
#include "platform/confirm/confirmer.hpp"
#include "platform/dirs/app_paths.hpp"

namespace qz::lib {

std::optional<int> run_confirm_helper_mode(std::span<const char* const> args) {
  if (args.size() < 2 || args[1] == nullptr || std::string_view(args[1]) != kConfirmHelperFlag) return std::nullopt;
  if (args.size() > 2) {
    std::fputs("quillarbor --confirm takes no further arguments\n", stderr);
    return 2;
  }
  const confirm::ConfirmEnvironment env = confirm::read_confirm_environment(platform::resolve_app_paths());
  const auto dir = confirm::confirm_socket_dir(env.runtime_dir, env.data_dir);
  if (!dir) {
    std::fputs("Cannot find the confirmation channel: neither XDG_RUNTIME_DIR nor a data directory is known\n", stderr);
    return 1;
  }
  return confirm::run_confirm_helper(*dir / confirm::kConfirmSocketName, STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace qz::lib
