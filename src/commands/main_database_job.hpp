#pragma once
// An asynchronous command's database work, run on the blocking pool so that
// no runtime worker waits on the database lock:
//
//   co_return co_await on_main_database(state, [](storage::Database& db) { return list_things(db); });
//
// `body` answers a Result with a text error; a task that did not complete
// answers a text error of the same form.
//
// A synchronous command already on the blocking pool (ipc::blocking_command)
// calls its body in place with with_main_database.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "agents/app_state.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::commands {

template <class Body>
auto with_main_database(agents::AppState& state, Body&& body) -> std::invoke_result_t<Body&, storage::Database&> {
  return body(*state.database);
}

template <class Body>
auto on_main_database(agents::AppState& state, Body body)
    -> boost::asio::awaitable<std::invoke_result_t<Body&, storage::Database&>> {
  return storage::on_database(state.database, std::move(body));
}

}  // namespace qz::commands
