#pragma once
// Runs coroutines of the sync tests on a real runtime and waits for them with
// a generous upper bound, so that a lost wake-up fails instead of hanging.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

#include "core/runtime/runtime.hpp"

namespace qz::sync::test_support {

inline constexpr std::chrono::seconds kHangLimit{10};

template <class T>
T run_to_end(rt::Runtime& runtime, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(task),
                                      boost::asio::use_future);
  if (future.wait_for(kHangLimit) != std::future_status::ready) {
    ADD_FAILURE() << "task did not finish";
    std::abort();  // the task still references the test's locals
  }
  return future.get();
}

}  // namespace qz::sync::test_support
