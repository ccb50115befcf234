#pragma once
// A read that only asks (git or the disk) started on a thread of its own, so
// that it runs beside the step the caller takes meanwhile; the caller takes
// its answer in its turn, so the order of the answers and of their failures
// stays as if the reads ran one after the other. Nothing (an invalid future)
// when no thread can be had: the caller then reads in line.

#include <future>
#include <system_error>
#include <utility>

namespace qz::worktree {

template <typename Read>
auto read_beside(Read read) -> std::future<decltype(read())> {
  try {
    return std::async(std::launch::async, std::move(read));
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace qz::worktree
