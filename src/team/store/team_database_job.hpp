#pragma once
// One step of a Team command's database work, run on the blocking pool so
// that no runtime worker waits on the database lock. The step's error (an
// AppError or a text) comes back as its display text, as does a task that
// did not complete. The shared form keeps the database alive until the step
// is done; the reference form is for the Team service and the flows it
// calls, whose database outlives every step they start.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::team {

template <class Body>
auto on_team_database(std::shared_ptr<storage::Database> database, Body body)
    -> boost::asio::awaitable<Result<typename std::invoke_result_t<Body&, storage::Database&>::value_type, std::string>> {
  return storage::on_database_as_text(std::move(database), std::move(body));
}

template <class Body>
auto on_team_database(storage::Database& database, Body body)
    -> boost::asio::awaitable<Result<typename std::invoke_result_t<Body&, storage::Database&>::value_type, std::string>> {
  return storage::on_database_as_text(database, std::move(body));
}

}  // namespace qz::team
