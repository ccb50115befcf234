#pragma once
// The mark an owned process tree carries in its environment:
// QUILLARBOR_PROCESS_TREE=<mark>, set for the tree's root at its start and
// inherited by everything it starts. A descendant that leaves the tree's
// session (setsid) and outlives its parent is re-parented away from the
// tree, so neither its session nor its parent chain names the tree any more;
// its environment still does, and it stays findable through the mark, also
// by the next instance after this one was killed.
//
// A process that clears its environment drops the mark; the directory scan
// (directory_users.hpp) is the second net for those.
//
// Blocking (reads /proc); callable from any thread.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::process {

inline constexpr std::string_view kTreeMarkVariable = "QUILLARBOR_PROCESS_TREE";

// The mark of `pid` as its environment at exec held it (the first entry of
// the name); nothing when it has none or the environment cannot be read
// (another user's process, a kernel thread, one that ended).
[[nodiscard]] std::optional<std::string> read_tree_mark(pid_t pid);

// Whether `pid` carries exactly `mark` (never for an empty mark).
[[nodiscard]] bool carries_tree_mark(pid_t pid, std::string_view mark);

// The mark this process itself inherited from whoever started it (another
// instance's tree, for one), read once; nothing when none. Children that are
// not given a mark of their own inherit it: it never names one of our trees.
[[nodiscard]] const std::optional<std::string>& inherited_tree_mark();

// `env` ("NAME=value" entries) with every entry of the mark's name dropped
// and `mark` added at the end.
[[nodiscard]] std::vector<std::string> with_tree_mark(std::vector<std::string> env, std::string_view mark);

}  // namespace qz::process
