#pragma once
// Running a contained child to its end while collecting both of its outputs,
// within a time limit. The child starts through the contained spawn (own
// session, pidfd, stdin on /dev/null unless the options say otherwise); one
// thread polls the pidfd and both pipes. On every way out the child's whole
// session is ended (SIGTERM, a short grace, SIGKILL) and proven empty, and
// the outputs are drained only once the tree is gone, so a grandchild that
// keeps a pipe open cannot hang the run.
//
// Blocking: call it from the blocking pool or a thread that may wait.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "platform/process/child_process.hpp"
#include "platform/process/contained_spawn.hpp"

namespace qz::process {

struct CapturedRun {
  enum class Kind : std::uint8_t {
    kExited,             // status holds how it ended; out and err are complete
    kTimedOut,           // the limit passed; the session was ended
    kSpawnFailed,        // error holds the system's text; nothing ran
    kWaitFailed,         // error holds the system's text; the session was ended
    kContainmentFailed,  // error holds why the session could not be proven empty
  };
  Kind kind = Kind::kSpawnFailed;
  ExitStatus status;
  std::string out;
  std::string err;
  std::string error;
  // The stream said more than `max_stream_bytes`; the rest was dropped.
  bool out_truncated = false;
  bool err_truncated = false;
};

// Ends whatever is left of the session led by `leader` (a child this process
// spawned): SIGTERM first so the child can drop its lock files, then SIGKILL
// and the proof that nothing is left. The usual case, a child that ended
// leaving nothing behind, is proven from this process's own children alone.
// `mark`: the child's tree mark (tree_mark.hpp), which also finds the
// processes that left its session; empty when it has none.
Result<void, std::string> stop_child_session(pid_t leader, std::string_view mark = {});

// Told the running child's pid and pidfd once it started, so that a caller
// can stop it early (a cancel). The pidfd stays owned by the run: dup it to
// keep it. The run still ends and proves the session as usual.
using RunningChildHook = std::function<void(pid_t pid, int pidfd)>;

// Each stream keeps at most `max_stream_bytes` (its first ones).
CapturedRun run_contained_capture(const ContainedSpawnOptions& options, std::chrono::milliseconds limit,
                                  const RunningChildHook& on_started = {},
                                  std::size_t max_stream_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace qz::process
