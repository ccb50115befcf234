#pragma once
// A real main database in a temporary folder, for tests of the session
// commands: opened with its full schema, with a helper to run SQL that must
// succeed (seed rows, break a table for a fault).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::testing {

class SessionDatabase {
 public:
  SessionDatabase() {
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    if (!opened.has_value()) {
      ADD_FAILURE() << opened.error().display();
      return;
    }
    database_ = std::make_shared<storage::Database>(std::move(*opened));
  }

  [[nodiscard]] const std::shared_ptr<storage::Database>& database() const { return database_; }

  void sql(std::string_view statements) {
    std::string failure;
    auto ran = database_->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto done = connection.execute_batch(statements);
      if (!done.has_value()) failure = done.error().message;
      return {};
    });
    EXPECT_TRUE(ran.has_value());
    EXPECT_EQ(failure, "") << statements;
  }

  // The first column of the first row as text; empty for no row or NULL.
  std::string query_text(std::string_view select) {
    std::string text;
    auto ran = database_->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto value = storage::query_optional_value(connection, select, &storage::Row::optional_text);
      EXPECT_TRUE(value.has_value()) << select;
      if (value.has_value() && *value && **value) text = ***value;
      return {};
    });
    EXPECT_TRUE(ran.has_value());
    return text;
  }

  // A session row with the given status.
  void insert_session(std::string_view id, std::string_view project_path, std::string_view status = "connected") {
    sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('" + std::string(id) +
        "', 'Session', '" + std::string(project_path) + "', '" + std::string(status) + "', '2026-01-01T00:00:00Z')");
  }

 private:
  ScopedTempDir dir_;
  std::shared_ptr<storage::Database> database_;
};

}  // namespace qz::testing
