#pragma once
// Shared fixtures of the storage tests: a private temporary folder per test
// (CTest runs tests in parallel), raw connections for building legacy files,
// and normalised views of a file's schema and rows.

#include <stdlib.h>  // mkdtemp

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/connection.hpp"
#include "storage/database.hpp"

namespace qz::storage::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-storage-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string db_path() const { return (path_ / "quillarbor.db").string(); }

 private:
  std::filesystem::path path_;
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
