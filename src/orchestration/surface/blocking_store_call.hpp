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

#include "agents/app_state.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::orchestration {

template <class Body>
auto store_call(agents::AppState& state, Body body) -> boost::asio::awaitable<
    Result<typename std::invoke_result_t<Body&, storage::Database&>::value_type, std::string>> {
  return storage::on_database_as_text(state.database, std::move(body));
}

template <class Body>
auto database_call(agents::AppState& state, Body body)
    -> boost::asio::awaitable<std::invoke_result_t<Body&, storage::Database&>> {
  return storage::on_database(state.database, std::move(body));
}

}  // namespace qz::orchestration
