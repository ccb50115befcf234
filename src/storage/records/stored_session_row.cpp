/*
 * Copies one row of `sessions` and can write it back later. The column list is read from the
 * database at run time, so a column added to the table is carried along without a change here. The
 * read asks for each value together with its storage class, which picks the alternative of the
 * variant, and the restore binds that alternative again. The restore is an UPDATE, so it brings
 * back values but not a deleted row.
 */
#include "storage/records/stored_session_row.hpp"

#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::storage {
namespace stored_session_row_detail {

// A column name as an SQL identifier. The names come from the table's own
// schema, never from a caller.
std::string identifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    // A quote inside the name is doubled, as SQL requires: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// `id` is left out because session_id holds it and the restore uses it to pick the row.
Result<std::vector<std::string>, SqlError> session_columns(Connection& connection) {
  QZ_TRY(CachedStatement statement,
         connection.prepare_cached("SELECT name FROM pragma_table_info('sessions') WHERE name <> 'id' ORDER BY cid"));
  std::vector<std::string> names;
  while (true) {
    QZ_TRY(bool has_row, statement->step());
    if (!has_row) break;
    QZ_TRY(auto name, Row(*statement).text(0));
    names.push_back(std::move(name));
  }
  return names;
}

// In SQLite the type belongs to the value and not to the column, so it is taken from typeof for
// each row. Whatever is not null, integer or real is read as text.
Result<StoredSessionRow::Value, SqlError> column_value(const Row& row, int type_column, int value_column) {
  QZ_TRY(auto type, row.text(type_column));
  if (type == "null") return StoredSessionRow::Value{};
  if (type == "integer") {
    QZ_TRY(auto value, row.int64(value_column));
    return StoredSessionRow::Value{value};
  }
  if (type == "real") {
    QZ_TRY(auto value, row.real(value_column));
    return StoredSessionRow::Value{value};
  }
  QZ_TRY(auto value, row.text(value_column));
  return StoredSessionRow::Value{std::move(value)};
}

}  // namespace stored_session_row_detail

Result<std::optional<StoredSessionRow>, SqlError> read_stored_session_row(Connection& connection,
                                                                          std::string_view session_id) {
  using namespace stored_session_row_detail;
  QZ_TRY(auto names, session_columns(connection));
  std::string select = "SELECT ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) select += ", ";
    select += "typeof(" + identifier(names[i]) + "), " + identifier(names[i]);
  }
  select += " FROM sessions WHERE id = ?1";
  return query_optional_row(
      connection, select,
      [&](const Row& row) -> Result<StoredSessionRow, SqlError> {
        StoredSessionRow stored{.session_id = std::string(session_id), .columns = {}};
        for (std::size_t i = 0; i < names.size(); ++i) {
          // Each name takes two result columns, the type first: names[2] has its type at 4 and its
          // value at 5.
          const int at = static_cast<int>(2 * i);
          QZ_TRY(auto value, column_value(row, at, at + 1));
          stored.columns.emplace_back(names[i], std::move(value));
        }
        return stored;
      },
      session_id);
}

Result<std::int64_t, SqlError> restore_stored_session_row(Connection& connection, const StoredSessionRow& row) {
  using namespace stored_session_row_detail;
  std::string update = "UPDATE sessions SET ";
  for (std::size_t i = 0; i < row.columns.size(); ++i) {
    if (i > 0) update += ", ";
    update += identifier(row.columns[i].first) + " = ?" + std::to_string(i + 1);
  }
  // Parameters count from 1: with three columns the values are ?1 to ?3 and the id is ?4.
  update += " WHERE id = ?" + std::to_string(row.columns.size() + 1);
  QZ_TRY(CachedStatement statement, connection.prepare_cached(update));
  QZ_TRY_VOID(check_parameter_count(*statement, static_cast<int>(row.columns.size() + 1)));
  int index = 0;
  for (const auto& [name, value] : row.columns) {
    ++index;
    QZ_TRY_VOID(std::visit(
        [&](const auto& held) -> Result<void, SqlError> {
          // The empty alternative goes back as NULL, which keeps it apart from 0 and from empty
          // text.
          if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
            return statement->bind(index, std::nullopt);
          } else {
            return statement->bind(index, held);
          }
        },
        value));
  }
  // After the loop `index` equals the number of columns, so the next parameter is the id.
  QZ_TRY_VOID(statement->bind(index + 1, row.session_id));
  return execute_prepared(*statement);
}

}  // namespace qz::storage
