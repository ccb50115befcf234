#pragma once
// A strand for one task of the runtime.
//
// An any_io_executor keeps an executor of up to three pointers in place and
// any larger one on the heap, and every copy, work guard and preference taken
// of it on the way through co_spawn makes another: a strand of the
// type-erased runtime executor cost a task start some twenty allocations. A
// strand of the io_context's own executor is small enough to stay in place.

#include <boost/asio/any_io_executor.hpp>

namespace qz::rt {

// A new strand of `executor`: of its io_context's executor when it has one,
// else of `executor` as given.
[[nodiscard]] boost::asio::any_io_executor make_task_strand(const boost::asio::any_io_executor& executor);

}  // namespace qz::rt
