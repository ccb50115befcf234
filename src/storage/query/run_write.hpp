#pragma once
// One write statement on a connection, or on the main database's connection
// under its lock, with `args` bound in order; a failure is the statement's error led by
// `lead` (for example "Delete guide failed: "). The stores' single-statement
// writes go through it.

#include <string_view>

#include "core/result.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

template <class... Args>
Result<void> run_write(Connection& connection, std::string_view lead, std::string_view sql, const Args&... args) {
  QZ_TRY_VOID(with_context(execute_sql_with_params(connection, sql, args...), lead));
  return {};
}

template <class... Args>
Result<void> run_write(Database& database, std::string_view lead, std::string_view sql, const Args&... args) {
  return database.with_connection([&](Connection& connection) -> Result<void> {
    QZ_TRY_VOID(with_context(execute_sql_with_params(connection, sql, args...), lead));
    return {};
  });
}

}  // namespace qz::storage
