#pragma once
// A blocking read (git, the disk) started on a thread of its own, so that it
// runs beside the step the caller takes meanwhile; the caller takes its
// answer in its turn, so the order of the answers and of their failures
// stays as if the reads ran one after the other. When no thread can be had
// the read is deferred: it runs on the caller's thread when its answer is
// taken, one after the other as before. The future's end waits for the read.
//
//   auto tree = rt::run_beside([&] { return read_tree(folder); });
//   ... the step taken meanwhile ...
//   use(tree.get());

#include <future>
#include <system_error>
#include <utility>

namespace qz::rt {

template <typename Read>
auto run_beside(Read read) -> std::future<decltype(read())> {
  try {
    return std::async(std::launch::async, std::move(read));
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(read));
  }
}

}  // namespace qz::rt
