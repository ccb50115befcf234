#pragma once
// Helpers shared by the cloud account's coroutines.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "core/runtime/blocking_pool.hpp"

namespace qz::remote::cloud::detail {

// Runs a blocking job returning Result<T, std::string> on the blocking pool;
// a job that could not run fails with `lost`.
template <class Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> on_blocking_pool(Job job, std::string_view lost) {
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail(std::string(lost));
  co_return std::move(*joined);
}

}  // namespace qz::remote::cloud::detail
