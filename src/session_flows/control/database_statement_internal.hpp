#pragma once
// One statement of the record stores run for a session command on the
// blocking pool, its failure worded for the interface. Shared by the
// session commands of this folder; included by .cpp files only.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "storage/database.hpp"

namespace qz::session_flows {

namespace database_statement_detail {
inline std::string statement_failure_text(const AppError& error) { return error.display(); }
inline std::string statement_failure_text(std::string error) { return error; }
}  // namespace database_statement_detail

template <class Statement>
using StatementValue = typename std::invoke_result_t<Statement&, storage::Database&>::value_type;

// Runs `statement` (Database& -> Result<T> or Result<T, std::string>) on the
// blocking pool. Fails with the AppError's display text ("Database error:
// ...") or the statement's own text, or "{task} task failed: {error}" when
// the pool could not run it.
template <class Statement>
boost::asio::awaitable<Result<StatementValue<Statement>, std::string>> run_database_statement(
    agents::AppState& state, std::string task, Statement statement) {
  auto job = [database = state.database, statement = std::move(statement)]() mutable { return statement(*database); };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail(task + " task failed: " + joined.error().display());
  if (!joined->has_value()) co_return fail(database_statement_detail::statement_failure_text(joined->error()));
  if constexpr (std::is_void_v<StatementValue<Statement>>) {
    co_return Result<void, std::string>{};
  } else {
    co_return std::move(**joined);
  }
}

}  // namespace qz::session_flows
