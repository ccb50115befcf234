#pragma once
// A real main database in the test's own folder for the tests of a feature's
// store, with shorthands for seeding rows and reading them back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::testing {

// The test's own folder, with the main database file's path in it.
class RecordsDir : public ScopedTempDir {
 public:
  [[nodiscard]] std::string db_path() const { return (path() / "quillarbor.db").string(); }
};

// Opens the main database; fails the test with the error's display text.
inline storage::Database open_records_database(const std::string& path) {
  auto database = storage::open_main_database(path);
  if (!database.has_value()) {
    ADD_FAILURE() << database.error().display();
    std::abort();
  }
  return std::move(database).value();
}

struct RecordsFile {
  RecordsDir dir;
  storage::Database db = open_records_database(dir.db_path());

  // Runs a batch of statements; fails the test on error.
  void sql(std::string_view text) {
    std::string failure;
    auto done = db.with_connection([&](storage::Connection& c) -> Result<void> {
      auto ran = c.execute_batch(text);
      if (!ran.has_value()) failure = ran.error().message;
      return {};
    });
    EXPECT_TRUE(done.has_value());
    EXPECT_EQ(failure, "") << text;
  }
  // Every row of a query, values joined with '|', NULL as "NULL".
  std::vector<std::string> rows(std::string_view text) {
    std::vector<std::string> result;
    auto done = db.with_connection([&](storage::Connection& c) -> Result<void> {
      auto stmt = c.prepare(text);
      if (!stmt.has_value()) {
        ADD_FAILURE() << stmt.error().message << "\nin: " << text;
        return {};
      }
      while (true) {
        auto row = stmt->step();
        if (!row.has_value()) {
          ADD_FAILURE() << row.error().message;
          break;
        }
        if (!*row) break;
        std::string line;
        for (int i = 0; i < stmt->column_count(); ++i) {
          if (i > 0) line += '|';
          line += stmt->is_null(i) ? std::string("NULL") : stmt->column_text(i);
        }
        result.push_back(std::move(line));
      }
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

}  // namespace qz::testing
