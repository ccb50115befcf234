#pragma once
// The body of the command-gate helper: a second copy of the application's
// executable that the orchestration engine starts to run one approved gate.
//
// The helper first waits for its attach barrier: the parent places the helper
// under its ownership (process group, ownership record) and then writes one
// byte into the barrier, an inherited pipe named "fd:<n>". Only then does the
// helper start `/bin/sh -c <command line>` (stdin from /dev/null, stdout and
// stderr and the environment inherited) and wait for it, so the shell and
// everything it starts exist only once the parent owns them.
//
// When the barrier is a socket (the application's own gates), it is also the
// way back: the helper becomes the subreaper of everything the shell starts,
// writes the shell's exit code into the socket as one line and stays,
// reaping, until no descendant is left or the parent ends the tree. With a
// pipe the helper returns as soon as the shell ends.
//
// Everything the helper prints goes to standard error, one line per message.
// Single-threaded and blocking.

#include <chrono>
#include <string>

namespace qz::orchestration {

// The parent never signalled the barrier in time.
inline constexpr int kGateHelperAttachTimedOut = 124;
// Bad arguments, a barrier that cannot be opened, or a failed wait.
inline constexpr int kGateHelperBarrierFailed = 125;
// The shell could not be started.
inline constexpr int kGateHelperShellNotStarted = 126;

struct GateHelperOptions {
  // How long the parent has to signal the barrier.
  std::chrono::milliseconds attach_wait{15'000};
  std::string shell = "/bin/sh";
};

// Waits for the barrier `barrier_name` ("fd:<n>"), then runs `command_line`
// in the shell and returns its exit code (128 + the signal number when the
// shell was ended by a signal, as shells report it); 124, 125 or 126 for the
// helper's own failures.
int run_command_gate_helper(const std::string& barrier_name, const std::string& command_line,
                            const GateHelperOptions& options = {});

}  // namespace qz::orchestration
