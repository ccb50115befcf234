/*
 * Answers the help flags with a text that shows where this environment keeps its files.
 * run_help_mode resolves the paths, help_text formats them, and shown supplies a phrase in place
 * of a folder that is not known. The paths are worked out afresh in this process, so they reflect
 * its own environment and may differ from those of a core started with other variables.
 */
#include "lib/entry/help_mode.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "core/app_version.hpp"
#include "core/log/file_sink.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "lib/entry/confirm_helper_mode.hpp"
#include "lib/startup/panic_log.hpp"
#include "lifecycle/window_state.hpp"

namespace qz::lib {
namespace {

// An absent folder gives the phrase even when a file is named. For /d and "a.json" the result is
// /d/a.json, and without a file just /d.
std::string shown(const std::optional<std::filesystem::path>& folder, std::string_view file = {}) {
  if (!folder) return "unknown (the environment names no such folder)";
  return file.empty() ? folder->string() : (*folder / file).string();
}

}  // namespace

std::string help_text(const platform::AppPaths& paths, const std::optional<std::filesystem::path>& worktree_root) {
  // The nine placeholders are filled by position, and two swapped strings would still compile, so
  // a new line needs its argument at the matching place. The diagnostic log folder is printed
  // without shown, so its line has no "unknown" form.
  std::string text = fmt::format(
      "Quillarbor core {}: runs coding agents on your projects and serves its commands and events on a\n"
      "loopback bridge (127.0.0.1). No interface ships with it; the page the bridge serves is a placeholder.\n"
      "\n"
      "Usage:\n"
      "  quillarbor            start the core; it prints the bridge's address once it is up\n"
      "  quillarbor {}  answer the running core's confirmations in this terminal\n"
      "  quillarbor --help     print this text\n"
      "  quillarbor --version  print the version (also -V)\n"
      "Any other arguments are ignored: the core starts as with none.\n"
      "\n"
      "Where this environment keeps its files:\n"
      "  data folder      {}\n"
      "  bridge details   {}  (port and token, while the core runs)\n"
      "  main log         {}\n"
      "  diagnostic logs  {}\n"
      "  panic records    {}\n"
      "  window state     {}\n"
      "  worktrees        {}  (or the settings' isolatedWorktreeRoot)\n",
      kApplicationVersion, kConfirmHelperFlag, shown(paths.data), shown(paths.data, "shell-bridge.json"),
      shown(paths.log_dir(), log::kLogFileName), paths.diagnostic_log_dir().string(),
      shown(paths.data, kPanicLogFileName), shown(paths.config, lifecycle::kWindowStateFileName), shown(worktree_root));
  text +=
      "\n"
      "Environment variables (README.md lists them all):\n"
      "  QUILLARBOR_APP_DATA_DIR     the data folder; the logs then go below it too\n"
      "  QUILLARBOR_HOME             worktrees go to $QUILLARBOR_HOME/worktrees (default ~/.quillarbor/worktrees)\n"
      "  QUILLARBOR_SHELL_PORT       the bridge's port (default: chosen by the system)\n"
      "  QUILLARBOR_CONFIRM_PROGRAM  a program that answers confirmations (exit 0 confirms, 1 declines)\n"
      "  XDG_DATA_HOME, XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR  the usual folders\n"
      "  QUILLARBOR_BACKTRACE=1      panic records carry a stack trace\n"
      "  QUILLARBOR_RAW_STREAM_LOG=1, QZ_CODEX_WIRE_LOG=1, QZ_OPENCODE_WIRE_LOG=1  copy agent traffic to files\n";
  return text;
}

std::optional<int> run_help_mode(std::span<const char* const> args) {
  if (args.size() < 2 || args[1] == nullptr) return std::nullopt;
  const std::string_view flag(args[1]);
  // Only the argument right after the program path counts, so "quillarbor x --help" gives nullopt,
  // not the help text.
  if (flag != "--help" && flag != "-h") return std::nullopt;
  const std::string text = help_text(platform::resolve_app_paths(), git::default_worktree_root());
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace qz::lib
