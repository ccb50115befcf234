#pragma once
// The process tree one command gate runs in. The helper (this executable in
// its command-gate mode) is started contained: a session of its own, killed
// with the application (and the shell and all the command started with it,
// by the tree guard), ten steps nicer, standard input from /dev/null, and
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

#include "agents/process/ownership_record.hpp"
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
  // The mark every process of the tree carries, and the id of its ownership
  // record (agents::new_tree_mark); empty: none.
  std::string tree_mark = {};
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

  // "Cannot create command gate attach barrier: {}", or the OS error of the
  // spawn alone (the caller names the gate's folder around it).
  static Result<CommandGateTree, std::string> start(const CommandGateTreeRequest& request);

  [[nodiscard]] pid_t helper_pid() const { return pid_; }
  [[nodiscard]] fs::UniqueFd take_stdout();
  [[nodiscard]] fs::UniqueFd take_stderr();

  // The durable ownership record of the held helper, made before it runs.
  // On failure the helper is ended unstarted: "Command gate ownership could
  // not be recorded; PID {} was stopped: {}".
  Result<agents::PersistedProcessRecord, std::string> record_ownership(std::string_view execution_id,
                                                                       std::string_view workspace);
  // The OS error of the release alone, as for start.
  Result<void, std::string> exec();
  // "Cannot release command gate attach barrier: {}".
  Result<void, std::string> release();
  // Readable once the helper reported the shell's exit or ended.
  [[nodiscard]] int exit_report_fd() const { return barrier_.get(); }
  // Until the helper reports the shell's exit (or itself ends), at most
  // `limit` (zero: look once without waiting); nullopt when the limit passed
  // first.
  Result<std::optional<GateHelperEnd>, std::string> wait_exit(std::chrono::milliseconds limit);
  // The live members: the helper's session and every descendant; none once
  // the helper ended.
  Result<std::size_t, std::string> count_members();
  // SIGKILL to every member, the helper last, until none is left.
  Result<void, std::string> terminate();
  // One SIGKILL round to every member and the helper, without reaping:
  // safe from any thread while the owner waits on the tree.
  void signal_members() const;

 private:
  CommandGateTree() = default;
  bool helper_ended_childless();

  pid_t pid_ = 0;
  fs::UniqueFd barrier_;
  std::optional<process::HeldChild> held_;
  std::optional<process::ChildProcess> helper_;
  fs::UniqueFd helper_signal_;  // set before the tree is shared; never changed after
  fs::UniqueFd stdout_;
  fs::UniqueFd stderr_;
  std::string exit_line_;
  bool terminated_ = false;
  std::optional<process::ExitStatus> end_;  // the helper's, once reaped
};

}  // namespace qz::orchestration
