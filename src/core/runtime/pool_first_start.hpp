#pragma once
// A task started on a blocking-pool thread.
//
// A task whose first step is blocking work (a lock file, a read transaction)
// costs two thread hand-offs before that work begins when it starts on the
// runtime: the worker that starts it only passes the work on to the pool, and
// a worker is woken again to take the answer. On a machine where waking a
// thread costs tens of microseconds, those hand-offs are most of a short
// call. A task started here runs its first slice on the pool thread itself,
// inside its own strand of the runtime, and each blocking job it awaits in
// that slice runs in place on that thread. Once it waits for anything else
// (a timer, a socket, a lock someone holds) it resumes on the runtime as any
// task does.
//
//   rt::start_on_blocking_pool(runtime, [task = std::move(task)](const any_io_executor& strand) mutable {
//     boost::asio::co_spawn(strand, std::move(task), completion);
//   });

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>

namespace qz::rt {

// Runs `start` on a blocking-pool thread with a new strand of `runtime`; a
// task that `start` spawns on that strand runs its first slice there, in
// place. Should the runtime shut down before the pool gets to it, `start` is
// destroyed unrun. Runtime::shutdown waits for a first slice under way.
void start_on_blocking_pool(const boost::asio::any_io_executor& runtime,
                            std::move_only_function<void(const boost::asio::any_io_executor&)> start);

// Runs `start` at once on the calling thread with a new strand of `runtime`,
// for a caller that must never wait (the shell's main thread): the task's
// first slice runs here, before this returns, but every blocking job it
// awaits goes to the pool as from any runtime task, and the task resumes on
// the runtime after it. What the task does in place must wait for nothing.
// Should the runtime be shutting down, `start` is destroyed unrun.
void start_in_place(const boost::asio::any_io_executor& runtime,
                    std::move_only_function<void(const boost::asio::any_io_executor&)> start);

// For a task that may have been started in place: when it runs its first
// slice on the calling thread, goes on from a runtime worker instead, before
// it does what may wait; anywhere else, goes on at once.
boost::asio::awaitable<void> leave_the_calling_thread();

}  // namespace qz::rt
