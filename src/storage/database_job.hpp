#pragma once
// Database work of an asynchronous body, run on the blocking pool so that no
// runtime worker waits on the database lock. A job that did not complete
// comes back as a text. `database` is the open main database, never null; the
// job holds it so that it outlives the awaiting coroutine.
//
// on_database: the body's own result, whose error can be made from a text.
// on_database_as_text: the body's error (an AppError or a text) as its
// display text.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "storage/database.hpp"

namespace qz::storage {

namespace database_job_detail {
inline std::string error_text(const std::string& text) { return text; }
template <class E>
std::string error_text(const E& error) {
  return error.display();
}
}  // namespace database_job_detail

template <class Body>
auto on_database(std::shared_ptr<Database> database, Body body)
    -> boost::asio::awaitable<std::invoke_result_t<Body&, Database&>> {
  auto job = [database, body = std::move(body)]() mutable { return body(*database); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The database task could not be completed: " + joined.error().display());
  co_return std::move(*joined);
}

// The same for a service, which holds the database by reference: the
// database outlives every service and so every job a service starts.
template <class Body>
auto on_database(Database& database, Body body) -> boost::asio::awaitable<std::invoke_result_t<Body&, Database&>> {
  auto job = [&database, body = std::move(body)]() mutable { return body(database); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The database task could not be completed: " + joined.error().display());
  co_return std::move(*joined);
}

// For a service's database reference, as on_database above.
template <class Body>
auto on_database_as_text(Database& database, Body body)
    -> boost::asio::awaitable<Result<typename std::invoke_result_t<Body&, Database&>::value_type, std::string>> {
  using Value = typename std::invoke_result_t<Body&, Database&>::value_type;
  auto job = [&database, body = std::move(body)]() mutable { return body(database); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The database task could not be completed: " + joined.error().display());
  if (!joined->has_value()) co_return fail(database_job_detail::error_text(joined->error()));
  if constexpr (std::is_void_v<Value>) {
    co_return Result<void, std::string>{};
  } else {
    co_return Result<Value, std::string>(std::move(**joined));
  }
}

// The shared database travels in the job's body, which keeps it alive until
// the job is done.
template <class Body>
auto on_database_as_text(std::shared_ptr<Database> database, Body body)
    -> boost::asio::awaitable<Result<typename std::invoke_result_t<Body&, Database&>::value_type, std::string>> {
  Database& held = *database;
  return on_database_as_text(held, [database = std::move(database), body = std::move(body)](Database& db) mutable {
    return body(db);
  });
}

}  // namespace qz::storage
