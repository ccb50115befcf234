#pragma once
// The call stack of a panic, in two steps: the raw return addresses are
// captured where the panic is raised, and named (function, file and line)
// only when the record is written, so that a panic.log reads without the
// exact binary at hand.
//
// capture_stack_frames is async-signal-safe: it unwinds into the fixed array
// and neither allocates nor locks. describe_stack_frames is not: it reads the
// symbol table and debug information of the executable and its libraries on
// its first call (nothing is loaded at start-up; about a second and some
// tens of MB for the release executable), keeps them for the life of the
// process and serialises its callers.

#include <array>
#include <cstddef>
#include <string>

namespace qz {

struct CapturedFrames {
  static constexpr std::size_t kMaxFrames = 128;
  std::array<const void*, kMaxFrames> addresses{};
  std::size_t count = 0;
};

// The return addresses from the caller of this function outwards, at most
// kMaxFrames.
[[nodiscard]] CapturedFrames capture_stack_frames() noexcept;

// "stack backtrace:" and one line per frame, "\n  <n>: <function> at
// <file>:<line>" of the call that frame made; a frame without debug
// information names its function and module ("<function> in <module>"), one
// without a symbol the address one byte before its return address.
[[nodiscard]] std::string describe_stack_frames(const CapturedFrames& frames);

}  // namespace qz
