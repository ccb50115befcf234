#pragma once
// Runs a coroutine on an executor and waits for it on the calling thread,
// rethrowing what it threw: for tests that drive asynchronous code from a
// plain test body. Like every task of the application, it runs on a strand
// of its own: a race of two operations (`a || b`) is only safe there.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <future>

namespace qz::testing {

template <class T>
T block_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task),
                        [&promise](std::exception_ptr error, T value) {
                          if (error) {
                            promise.set_exception(error);
                          } else {
                            promise.set_value(std::move(value));
                          }
                        });
  return future.get();
}

inline void block_on(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task) {
  std::promise<void> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(task), [&promise](std::exception_ptr error) {
    if (error) {
      promise.set_exception(error);
    } else {
      promise.set_value();
    }
  });
  future.get();
}

}  // namespace qz::testing
