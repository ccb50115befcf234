#pragma once
// Proving a process tree gone, or a folder unused, reads a few small /proc
// files of every process on the machine: hundreds of independent reads that
// the kernel serves in parallel. A large table is read by several threads
// at once, so that the proof costs a fraction of a serial scan's time.
//
// Blocking; callable from any thread.

#include <cstddef>
#include <functional>

namespace qz::process {

// Calls `read(i)` once for every i in [0, count), on up to a handful of
// threads when count is large enough to be worth them, else on the caller's
// thread. Returns when every call has returned. Calls for different i run
// concurrently: each must write only its own slot of any shared result.
void for_each_index_in_parallel(std::size_t count, const std::function<void(std::size_t)>& read);

}  // namespace qz::process
