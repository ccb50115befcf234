#pragma once
// Contained start of a child process: the child is forked into a session of
// its own, dies with the application (PR_SET_PDEATHSIG), runs some steps of
// niceness lower (its session's scheduling group too, when asked), and
// waits at a start barrier before it runs anything of its own. The caller
// records it (its pid is known and held by a pidfd), then releases it to
// exec, or drops it, which ends it unstarted. Whatever it starts ends with
// the application too: the tree guard (tree_guard.hpp) watches its session
// from before the release until it is reaped.
//
// Every fork happens on one long-lived spawner thread: the death signal is
// tied to the thread that forked, so no child dies because some worker
// thread ended. Between fork and exec the child does only async-signal-safe
// work and reports a failure through a close-on-exec pipe.
//
// The child shares the application's memory until it execs (as a vfork
// child does, but the application does not wait meanwhile): no page tables
// are copied, so a start costs the same whatever the application's size.
// It runs on a stack of its own, reads only what its HeldChild keeps alive
// until the exec or the child's end, and starts with every signal blocked
// until its handlers are back at their defaults.
//
//   QZ_TRY(auto held, process::spawn_held({.argv = {"/usr/bin/node", "cli.js"}}));
//   record_ownership(held.pid());                     // before it runs
//   QZ_TRY(auto child, std::move(held).release());    // exec; fails with the exec error

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/niceness.hpp"

namespace qz::process {

enum class StdioMode : std::uint8_t { kNull, kPipe, kInherit };

struct ContainedSpawnOptions {
  // argv[0] is the program's path; it is not searched for.
  std::vector<std::string> argv;
  // "NAME=value" entries; the application's environment when absent.
  std::optional<std::vector<std::string>> env = std::nullopt;
  std::optional<std::filesystem::path> cwd = std::nullopt;
  StdioMode stdin_mode = StdioMode::kNull;
  StdioMode stdout_mode = StdioMode::kPipe;
  StdioMode stderr_mode = StdioMode::kPipe;
  // Added to the application's own niceness (clamped to 19).
  int nice_increment = 10;
  // Whether the child's session also gets that step below the application's
  // where the kernel schedules sessions as groups (session_group_niceness.hpp):
  // without it the step ranks the child only against what it starts.
  bool session_group_below = false;
  // The tree mark (tree_mark.hpp) the child and all it starts carry; empty:
  // the child inherits whatever mark the application has.
  std::string tree_mark = {};
  // A pseudo-terminal's slave path: the child, once in its session, opens it
  // as its controlling terminal and on streams 0 to 2 (the stdio modes are
  // then ignored). Empty: no terminal.
  std::string controlling_terminal = {};
  // One more descriptor the program gets, as descriptor 5 (a helper's
  // barrier); every other one above 2 is closed. -1: none.
  int inherited_fd = -1;
  // Whether everything the child starts ends with the application as well
  // (tree_guard.hpp). Off only for a launcher whose program hands over to
  // one that must outlive us (the browser an opener starts).
  bool tree_ends_with_application = true;
};

// Where every git child runs, whoever starts it: the smallest step below the
// application (niceness.hpp), its session's scheduling group with it.
inline void run_just_below_application(ContainedSpawnOptions& options) {
  options.nice_increment = kBelowApplicationNiceIncrement;
  options.session_group_below = true;
}

inline constexpr int kInheritedDescriptor = 5;

// A forked child waiting at its start barrier. Move-only; destroying it
// without release() ends the child before it runs anything (and reaps it).
class HeldChild {
 public:
  HeldChild(HeldChild&&) noexcept = default;
  HeldChild& operator=(HeldChild&&) noexcept = delete;
  ~HeldChild();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The options' tree mark; empty when none was given.
  [[nodiscard]] const std::string& tree_mark() const { return tree_mark_; }
  // The parent ends of the piped streams (invalid when not piped).
  [[nodiscard]] fs::UniqueFd take_stdin() { return std::move(stdin_); }
  [[nodiscard]] fs::UniqueFd take_stdout() { return std::move(stdout_); }
  [[nodiscard]] fs::UniqueFd take_stderr() { return std::move(stderr_); }

  // Lets the child exec. A failure before or at exec is reported with the
  // child's errno ("No such file or directory (os error 2)"); the child has
  // then been reaped.
  Result<ChildProcess, IoError> release() &&;

  // Ends the child before it runs anything and reaps it (what the
  // destructor does); nothing is left to release afterwards.
  void abandon();

 private:
  friend Result<HeldChild, IoError> spawn_held(const ContainedSpawnOptions& options);
  HeldChild() = default;

  pid_t pid_ = 0;
  std::string tree_mark_;
  fs::UniqueFd pidfd_;
  WaitedChild registration_;
  fs::UniqueFd barrier_;     // writing one byte releases the child
  fs::UniqueFd exec_error_;  // EOF once exec succeeded; else the child's errno
  fs::UniqueFd stdin_;
  fs::UniqueFd stdout_;
  fs::UniqueFd stderr_;
  // What the child reads until it execs (its arguments, environment,
  // folder and stack); given back only once it exec'd or ended.
  std::shared_ptr<void> launch_;
};

// Forks the child and holds it at its barrier. Fails with the error of
// pipe, socketpair, fork or pidfd_open.
Result<HeldChild, IoError> spawn_held(const ContainedSpawnOptions& options);

}  // namespace qz::process
