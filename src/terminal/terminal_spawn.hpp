#pragma once
// Creating a terminal: a shell (the user's $SHELL, else /bin/sh, or the
// given program with its arguments as they are) in a new 80x24 pseudo-
// terminal, started contained in a session of its own, its group recorded
// as owned before it runs anything, then registered in the pool with its
// output reader running. The only way a terminal comes to exist.
//
// Refusals (TerminalError texts): "Terminal creation was rejected because
// session shutdown is in progress: {session}", "Maximum 6 terminals per
// session", "Failed to open PTY: {error}", "Working directory does not
// exist: {cwd}", "Working directory cannot be resolved exactly: {error}",
// the clean-up exclusion's own text, "Failed to spawn shell: {error}",
// "Terminal started without an OS process id; it was stopped safely.",
// "Terminal process-group ownership could not be recorded; the process was
// stopped: {error}". A refused creation leaves nothing in the pool.
//
// Holds the session's shutdown record lock for its whole run, and
// `session_terminals`, `terminals` and `terminal_workdirs` from the limit
// check until the entry is in place; its file, git and spawn work runs on
// the blocking pool meanwhile.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "terminal/output_text.hpp"

namespace qz::terminal {

class TerminalPool;

inline constexpr std::size_t kMaxTerminalsPerSession = 6;

struct TerminalSpawnRequest {
  std::string session_id;
  std::string cwd;
  std::optional<std::string> shell = std::nullopt;
  std::optional<std::vector<std::string>> args = std::nullopt;
  // How a dev server's terminal finds its port in a line of output.
  DevServerPortDetector detect_port = {};
  // The id to give the terminal, for a caller that must be listening to its
  // events before its first output; a fresh id when empty.
  std::optional<std::string> terminal_id = std::nullopt;
};

// The new terminal's id.
boost::asio::awaitable<Result<std::string>> spawn_terminal(TerminalPool& pool, shell::ApplicationHandle app,
                                                           TerminalSpawnRequest request);

// The command line of a terminal: `shell` with `args` when a shell is given,
// else $SHELL (or /bin/sh) with `args`. A program named without a slash is
// looked up on `search_path`.
[[nodiscard]] std::vector<std::string> terminal_command_line(const std::optional<std::string>& shell,
                                                             const std::vector<std::string>& args,
                                                             const std::string& search_path);

// The application's environment with TERM=xterm-256color, PATH the given
// search path and no NODE_PATH.
[[nodiscard]] std::vector<std::string> terminal_environment(const std::string& search_path);

}  // namespace qz::terminal
