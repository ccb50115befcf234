#pragma once
// SqlError: a failure reported by SQLite, with its extended result code and
// SQLite's own message text. The thin wrappers (Connection, Statement,
// Transaction) return it; operations turn it into the DatabaseError of the
// step that failed with `with_context`, whose detail is the step's lead-in
// followed directly by SQLite's message ("Failed to set pragmas: file is not a
// database").

#include <string>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::storage {

struct SqlError {
  int code = 0;  // extended result code (SQLITE_CONSTRAINT_CHECK, ...)
  std::string message;

  // The primary result code (the low byte of the extended one).
  [[nodiscard]] int primary_code() const { return code & 0xff; }
  // A CHECK, UNIQUE, NOT NULL, foreign-key or trigger RAISE(ABORT) refusal.
  [[nodiscard]] bool is_constraint() const;
};

// DatabaseError "<lead><SQLite message>".
AppError database_error(std::string_view lead, const SqlError& error);

// Passes a value through; turns a SqlError into DatabaseError "<lead><message>".
template <class T>
Result<T> with_context(Result<T, SqlError> result, std::string_view lead) {
  if (!result.has_value()) return fail(database_error(lead, result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

}  // namespace qz::storage
