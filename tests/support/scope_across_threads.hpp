#pragma once
// What a task of the runtime does with a scope object it keeps across a
// co_await: the scope is made in a coroutine on one thread, the coroutine is
// resumed on another (as any worker of the runtime may resume it) and the
// scope ends there. Waits until the coroutine has finished.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/block_on.hpp"
#include "support/io_thread.hpp"

namespace qz::testing {

template <class Scope, class... Args>
void keep_scope_across_a_thread_switch(const Args&... args) {
  IoThread opening;
  IoThread resuming;
  block_on(opening.executor(),
           [](boost::asio::any_io_executor elsewhere, const Args&... scope_args) -> boost::asio::awaitable<void> {
             Scope scope(scope_args...);
             co_await boost::asio::post(boost::asio::bind_executor(elsewhere, boost::asio::use_awaitable));
           }(resuming.executor(), args...));
}

}  // namespace qz::testing
