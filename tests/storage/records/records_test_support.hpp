#pragma once
// A real main database in the test's own folder, with shorthands for seeding
// rows and reading them back.

#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/storage_test_support.hpp"
#include "support/result_matchers.hpp"

namespace qz::storage::testing {

struct RecordsFile {
  TempDir dir;
  Database db = open_main(dir.db_path());

  // Runs a batch of statements; fails the test on error.
  void sql(std::string_view text) {
    auto done = db.with_connection([&](Connection& c) -> Result<void> {
      exec(c, text);
      return {};
    });
    EXPECT_TRUE(done.has_value());
  }
  // Every row of a query, values joined with '|', NULL as "NULL".
  std::vector<std::string> rows(std::string_view text) {
    std::vector<std::string> result;
    auto done = db.with_connection([&](Connection& c) -> Result<void> {
      result = query_rows(c, text);
      return {};
    });
    EXPECT_TRUE(done.has_value());
    return result;
  }
  // Inserts a bare session row.
  void session(std::string_view id, std::string_view extra_columns = "", std::string_view extra_values = "") {
    sql(std::string("INSERT INTO sessions (id, name, project_path, status, created_at") + std::string(extra_columns) +
        ") VALUES ('" + std::string(id) + "', 'name', '/p', 'closed', '2024-01-01'" + std::string(extra_values) + ")");
  }
};

// The display text of a DatabaseError with this sentence.
inline std::string db_error(std::string_view sentence) { return "Database error: " + std::string(sentence); }

}  // namespace qz::storage::testing
