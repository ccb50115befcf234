#pragma once
// Shared fixtures of the storage tests: a private temporary folder per test
// (CTest runs tests in parallel), raw connections for building legacy files,
// and normalised views of a file's schema and rows.

#include <string>
#include <string_view>
#include <vector>

#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::storage::testing {

// The test's own folder, with the main database file's path in it.
class TempDir : public qz::testing::ScopedTempDir {
 public:
  [[nodiscard]] std::string db_path() const { return (path() / "quillarbor.db").string(); }
};

// A plain connection, for building fixtures and inspecting files; fails the
// test on error.
Connection open_raw(const std::string& path);
void exec(Connection& connection, std::string_view sql);
// Opens the main database; fails the test with the error's display text.
Database open_main(const std::string& path);

// Every row of sqlite_master except SQLite's own objects, as
// "type|name|tbl_name|sql" with white space runs collapsed, sorted.
std::vector<std::string> schema_dump(Connection& connection);
// Names of the objects of one type ("table", "index", "trigger") that the
// schema defines: SQLite's internal objects, automatic indexes and the FTS5
// shadow tables are left out. Sorted.
std::vector<std::string> object_names(Connection& connection, std::string_view type);
// The schema in a form that two files reach only if their tables, columns,
// constraints, indexes and triggers agree, whatever order the columns were
// added in: each object's SQL text lower-cased, without quotes, "IF NOT
// EXISTS" or optional white space, and a table's column and constraint
// definitions sorted. One "type|name|sql" line per object, sorted.
std::vector<std::string> normalized_schema(Connection& connection);
// Builds a file in an older release's shape with `legacy_sql` on a plain
// connection, then starts the main database on it.
Database start_on_legacy_file(const std::string& path, std::string_view legacy_sql);
// Every row of every table, as text lines, sorted per table.
std::vector<std::string> row_dump(Connection& connection);
// Column names of a table, in table order.
std::vector<std::string> column_names(Connection& connection, std::string_view table);
// All rows of a query, each row's values joined with '|' (NULL as "NULL").
std::vector<std::string> query_rows(Connection& connection, std::string_view sql);

}  // namespace qz::storage::testing
