#pragma once
// Row: the typed reads of the current row of a Statement, by zero-based
// column index. Every read first checks the index against the statement's
// column count, then the storage class found, and fails with a SqlError that
// names the column instead of converting or wrapping:
//
//   read                    NULL      INTEGER            REAL     TEXT
//   text                    fails     fails              fails    the text (UTF-8 checked)
//   optional_text           nullopt   fails              fails    the text (UTF-8 checked)
//   int32 / uint32          fails     in range, else out-of-range fails   fails
//   int64                   fails     the value          fails    fails
//   optional_int64          nullopt   the value          fails    fails
//   non_negative            fails     >= 0, else out-of-range     fails
//   optional_non_negative   nullopt   >= 0, else out-of-range     fails
//   boolean                 fails     != 0               fails    fails
//   flag32                  int32 read, then != 0
//   real                    fails     converted          value    fails
//   optional_real           nullopt   converted          value    fails
//   clamped_count           fails     max(value, 0)      fails    fails
//   clamped_sum             0         max(value, 0)      fails    fails
//
// BLOB is a type failure for every read. The reads copy what they return, so
// nothing refers to the connection's memory once the row has moved on.
// Mappers built from these reads return the first failure; they never throw
// (an exception inside a database operation poisons the handle).

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "storage/sql_error.hpp"
#include "storage/statement.hpp"

namespace qz::storage {

class Row {
 public:
  explicit Row(const Statement& statement) : statement_(&statement) {}

  [[nodiscard]] Result<std::string, SqlError> text(int column) const;
  [[nodiscard]] Result<std::optional<std::string>, SqlError> optional_text(int column) const;
  [[nodiscard]] Result<std::int32_t, SqlError> int32(int column) const;
  [[nodiscard]] Result<std::uint32_t, SqlError> uint32(int column) const;
  [[nodiscard]] Result<std::int64_t, SqlError> int64(int column) const;
  [[nodiscard]] Result<std::optional<std::int64_t>, SqlError> optional_int64(int column) const;
  [[nodiscard]] Result<std::uint64_t, SqlError> non_negative(int column) const;
  [[nodiscard]] Result<std::optional<std::uint64_t>, SqlError> optional_non_negative(int column) const;
  [[nodiscard]] Result<bool, SqlError> boolean(int column) const;
  [[nodiscard]] Result<bool, SqlError> flag32(int column) const;
  [[nodiscard]] Result<double, SqlError> real(int column) const;
  [[nodiscard]] Result<std::optional<double>, SqlError> optional_real(int column) const;
  [[nodiscard]] Result<std::uint64_t, SqlError> clamped_count(int column) const;
  [[nodiscard]] Result<std::uint64_t, SqlError> clamped_sum(int column) const;

  [[nodiscard]] const Statement& statement() const { return *statement_; }

 private:
  const Statement* statement_;
};

}  // namespace qz::storage
