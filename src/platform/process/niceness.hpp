#pragma once
// How much nicer than the application its children run. Every git child
// gets this step, whoever starts it (git's runner, a build's path lookup, a
// scaffold's clone).

namespace qz::process {

// The smallest niceness step that still puts a child below the application:
// a child the user waits on (a git read behind a panel) must yield to the
// core, yet on a loaded machine ten steps leave it a small share of a CPU
// (each step takes about a fifth of its weight away), and the user then
// waits on that starved child rather than on the core. (Where the kernel
// groups scheduling by session, as with autogroup, a child in a session of
// its own competes as a group of its own and its niceness ranks it only
// against what it starts itself.)
inline constexpr int kBelowApplicationNiceIncrement = 2;

}  // namespace qz::process
