#pragma once
// Blocking database work of the asynchronous command bodies, on the
// blocking pool so that no runtime worker waits on the database lock:
// store_call for one store call (its error becomes the interface's message,
// the display text), database_call for work whose error already is that
// message. The database is the main one, open until the process ends.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::orchestration {

template <class Body>
auto store_call(storage::Database& database, Body body) -> boost::asio::awaitable<
    Result<typename std::invoke_result_t<Body&, storage::Database&>::value_type, std::string>> {
  return storage::on_database_as_text(database, std::move(body));
}

template <class Body>
auto database_call(storage::Database& database, Body body)
    -> boost::asio::awaitable<std::invoke_result_t<Body&, storage::Database&>> {
  return storage::on_database(database, std::move(body));
}

}  // namespace qz::orchestration
