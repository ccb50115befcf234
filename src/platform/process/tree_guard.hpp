#pragma once
// The guard that ends our trees when the application ends, however it ends.
//
// A contained child dies with the application (its death signal), but what
// it started does not: a killed core would leave a gate's shell and command,
// or the checkout a `git worktree add` runs as its own child, running on,
// re-parented far above us. So one small process of this very executable
// watches every tree the application has started and not yet reaped: it is
// told of each tree (its leader's pid, its session and process group, and
// its mark) before the tree runs anything of its own, and of its end just
// before its leader is reaped. It learns of the application's end from the
// kernel itself: its end of a socket whose other end only the application
// holds reads EOF, and a pidfd of the application turns readable. It then
// SIGKILLs each watched process group at once, ends the rest of each tree
// (tree members that left the group or session, by the session listing and
// the tree's mark) and exits.
//
// A spawn costs one message and no process of its own; the guard itself is
// started with the first guarded tree (and again should it ever be gone).
// It runs in a session of its own in the root folder, holding nothing but
// its socket and the pidfd, so it never shows as the user of a folder and a
// signal to the application's process group does not reach it.
//
// Callable from any thread; the guard's lock is a leaf that is taken under
// the child reaper's registry lock.

#include <sys/types.h>

#include <string_view>

namespace qz::process {

// Watches the session and process group led by `leader` (a child of ours,
// unreaped) and, when `mark` is not empty, the processes carrying it.
void guard_tree(pid_t leader, std::string_view mark);

// Stops watching the tree of `leader`; call it before the leader is reaped,
// while its pid still names it. Nothing happens for a pid not watched.
void unguard_tree(pid_t leader);

// The guard's pid, or 0 while none runs (for tests).
[[nodiscard]] pid_t tree_guard_pid();

}  // namespace qz::process
