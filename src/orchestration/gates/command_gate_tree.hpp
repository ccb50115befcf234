#pragma once
// The process tree one command gate runs in. The helper (this executable in
// its command-gate mode) is started contained: a session of its own, killed
// with the application, ten steps nicer, standard input from /dev/null, and
// only streams 0 to 2 and its attach barrier inherited. The steps follow the
// order in which nothing can escape ownership:
//
//   start()    barrier and helper, held before exec (record its ownership now)
//   exec()     the helper runs, waiting at the attach barrier
//   release()  the helper starts the shell: from here every process the
//              command creates is a descendant of the helper, which is the
//              subreaper of them all
//
// The helper answers the shell's exit code through the barrier socket and
// stays, reaping, so whatever the command left behind is still counted and
// stopped. Stopping sends SIGKILL through pidfds to every member, the helper
// last, and proves the tree empty. Dropping the tree kills it (the last
// reference releases it). Blocking: use from the blocking pool.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/contained_spawn.hpp"

namespace qz::orchestration {

struct CommandGateTreeRequest {
  std::filesystem::path executable;  // this program
  std::string command_line;
  std::filesystem::path cwd;
  std::optional<std::vector<std::string>> env = std::nullopt;
};

// What the wait for the helper saw.
struct GateHelperEnd {
  std::optional<int> exit_code;  // the shell's code (128 + signal), or the helper's own
};

class CommandGateTree {
 public:
  CommandGateTree(CommandGateTree&&) noexcept = default;
  CommandGateTree& operator=(CommandGateTree&&) noexcept = delete;
  ~CommandGateTree();

  // "Cannot create command gate attach barrier: {}", "Cannot start command
  // gate helper: {}".
  static Result<CommandGateTree, std::string> start(const CommandGateTreeRequest& request);

  [[nodiscard]] pid_t helper_pid() const { return pid_; }
  [[nodiscard]] fs::UniqueFd take_stdout();
  [[nodiscard]] fs::UniqueFd take_stderr();

  // "Cannot start command gate helper: {}".
  Result<void, std::string> exec();
  // "Cannot release command gate attach barrier: {}".
  Result<void, std::string> release();
  // Until the helper reports the shell's exit (or itself ends), at most
  // `limit`; nullopt when the limit passed first.
  Result<std::optional<GateHelperEnd>, std::string> wait_exit(std::chrono::milliseconds limit);
  // The live members: the helper's session and every descendant; none once
  // the helper ended.
  Result<std::size_t, std::string> count_members();
  // SIGKILL to every member, the helper last, until none is left.
  Result<void, std::string> terminate();

 private:
  CommandGateTree() = default;
  bool helper_ended_childless();

  pid_t pid_ = 0;
  fs::UniqueFd barrier_;
  std::optional<process::HeldChild> held_;
  std::optional<process::ChildProcess> helper_;
  fs::UniqueFd stdout_;
  fs::UniqueFd stderr_;
  std::string exit_line_;
  bool terminated_ = false;
  std::optional<process::ExitStatus> end_;  // the helper's, once reaped
};

}  // namespace qz::orchestration
