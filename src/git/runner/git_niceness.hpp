#pragma once
// The niceness every git child gets, whoever starts it (the runner, a
// build's path lookup, a scaffold's clone).

#include "platform/process/niceness.hpp"

namespace qz::git {

// Git always runs nicer than the core, so that git never takes the CPU from
// the application's own work; but only by the smallest step, since most git
// runs are reads a user waits on (the status behind the changes panel), and
// at ten steps such a status on a loaded machine took nearly twice as long
// as at the core's own priority.
inline constexpr int kGitNiceIncrement = process::kBelowApplicationNiceIncrement;

}  // namespace qz::git
