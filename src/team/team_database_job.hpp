#pragma once
// One step of a Team command's database work, run on the blocking pool so
// that no runtime worker waits on the database lock. The step's error (an
// AppError or a text) comes back as its display text, as does a task that
// did not complete.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "storage/database.hpp"

namespace qz::team {

namespace detail {
inline std::string error_text(const std::string& text) { return text; }
template <class E>
std::string error_text(const E& error) {
  return error.display();
}
}  // namespace detail

template <class Body>
auto on_team_database(std::shared_ptr<storage::Database> database, Body body)
    -> boost::asio::awaitable<Result<typename std::invoke_result_t<Body&, storage::Database&>::value_type, std::string>> {
  using Value = typename std::invoke_result_t<Body&, storage::Database&>::value_type;
  if (database == nullptr) co_return fail(std::string("Database error: the main database is not open"));
  // Named before the await: g++ 12 destroys a moved init-capture of a
  // temporary lambda inside a co_await twice.
  auto job = [database, body = std::move(body)]() mutable { return body(*database); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The database task could not be completed: " + joined.error().display());
  if (!joined->has_value()) co_return fail(detail::error_text(joined->error()));
  if constexpr (std::is_void_v<Value>) {
    co_return Result<void, std::string>{};
  } else {
    co_return Result<Value, std::string>(std::move(**joined));
  }
}

}  // namespace qz::team
