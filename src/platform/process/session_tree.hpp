#pragma once
// The process tree of a contained child: its session. Members are the live
// processes whose session id is the leader's pid, the live processes that
// carry the tree's mark (tree_mark.hpp) when it has one, plus every live
// descendant (by parent id) of a member. The parent chain catches children
// that left the session with setsid while their parent lives; the mark
// catches them once that parent has gone and they were re-parented. Zombies
// are not members: they have ended.
//
// A tree that a child of ours started (child_reaper.hpp: tree_started_here)
// is listed from the processes below this one alone while this process
// adopts orphans: what else runs on the machine costs nothing. Any other
// tree (one of an earlier instance, say) is listed from the whole process
// table.
//
// Blocking (reads /proc, sleeps while proving absence): call it from the
// blocking pool or a thread that may wait.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::process {

// The live members of the session led by `leader`, the leader first when
// it is one of them. `mark`: the tree's mark, empty when it has none.
Result<std::vector<pid_t>, IoError> session_members(pid_t leader, std::string_view mark = {});

// The live members of the session led by a child this process spawned
// (alive, a zombie or already reaped). As the child subreaper this process
// inherits every orphan of the tree, so a surviving member either is one of
// our own children or has a live parent that is a member: when no child of
// ours is in the session, it is empty, proven without reading every
// process on the machine. When a child is still a member, or this process
// is not a subreaper, the whole process table is read as by
// `session_members`. With a `mark`, an adopted child that carries it (one
// that left the session with setsid) is a member too.
Result<std::vector<pid_t>, IoError> child_session_members(pid_t leader, std::string_view mark = {});

// Sends `signal` to every member. Returns how many were signalled; a
// member that vanished meanwhile is not counted and is not an error. The
// first other failure of kill(2) is the error.
Result<std::size_t, IoError> signal_session(pid_t leader, int signal, std::string_view mark = {});

// At most `checks` looks at the tree after the kill, each once the killed
// processes have ended or `interval` has passed, whichever comes first.
struct SessionTerminationTimings {
  int checks = 50;
  std::chrono::milliseconds interval{10};
};

// SIGKILLs every member, then re-scans until none is left. Failure texts:
// "could not terminate process session: <error>", "could not verify process
// session membership: <error>", "process session still reports active
// descendants after termination" (after the last check). A zombie leader
// left for its waiter does not count.
Result<void, std::string> terminate_session(pid_t leader, SessionTerminationTimings timings = {});
// The same for a marked tree.
Result<void, std::string> terminate_session(pid_t leader, std::string_view mark, SessionTerminationTimings timings = {});

}  // namespace qz::process
