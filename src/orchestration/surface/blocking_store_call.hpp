#pragma once
// Blocking database work of the asynchronous command bodies, on the
// blocking pool so that no runtime worker waits on the database lock:
// store_call for one store call (its error becomes the interface's message,
// the display text), database_call for work whose error already is that
// message.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "agents/claude_code/session/app_state.hpp"
#include "core/result.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {

template <class Body>
auto store_call(agents::AppState& state, Body body) -> boost::asio::awaitable<
    Result<typename std::invoke_result_t<Body&, storage::Database&>::value_type, std::string>> {
  std::shared_ptr<storage::Database> database = state.database;
  if (database == nullptr) co_return fail(std::string("Database error: the main database is not open"));
  auto job = [database, body = std::move(body)]() mutable { return body(*database); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The database task could not be completed: " + joined.error().display());
  if (!joined->has_value()) co_return fail(joined->error().display());
  co_return std::move(**joined);
}

template <class Body>
auto database_call(agents::AppState& state, Body body)
    -> boost::asio::awaitable<std::invoke_result_t<Body&, storage::Database&>> {
  std::shared_ptr<storage::Database> database = state.database;
  if (database == nullptr) co_return fail(std::string("Database error: the main database is not open"));
  auto job = [database, body = std::move(body)]() mutable { return body(*database); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("The database task could not be completed: " + joined.error().display());
  co_return std::move(*joined);
}

}  // namespace qz::orchestration
