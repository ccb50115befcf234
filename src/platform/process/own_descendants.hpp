#pragma once
// The live processes below this one, read from the children lists of the
// processes on the way down (/proc/<pid>/task/<tid>/children) instead of
// from every process on the machine: the cost follows our own trees, not
// what else runs.
//
// The kernel builds a children list while children come and go: one reaped
// (or re-parented) while the list is read may make it skip another. So a
// walk counts only when it held still: every child it listed was still a
// child of the same parent when it was looked at afterwards, and every
// process whose list it read was still alive, the same process, at the end
// (had one ended, its children would have moved up to us behind the walk).
// A walk that did not hold still is repeated a few times; then nothing is
// answered and the caller reads the whole table instead.
//
// Blocking (reads /proc); callable from any thread.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/process/proc_stat.hpp"

namespace qz::process {

struct Descendant {
  pid_t pid = 0;
  pid_t parent = 0;
  ProcStat stat;
};

// Whether the walk goes below a child of this process (it is listed then
// too); a child it does not enter is left out with everything below it.
using ChildFilter = std::function<bool(pid_t child)>;

// Every live process below the children `enter` wants, those children
// included, parents before their children. Zombies are left out (they have
// no children left). Nothing when the lists kept changing under the walk or
// our own list cannot be read.
[[nodiscard]] std::optional<std::vector<Descendant>> read_own_descendants(const ChildFilter& enter);

}  // namespace qz::process
