#pragma once
// A main database in a temporary folder, with the schema of a fresh start,
// and seeding helpers for the orchestration tables.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::orchestration::testing {

class RecordsDatabase : public ::testing::Test {
 protected:
  RecordsDatabase() {
    const std::string path = (dir_.path() / "quillarbor.db").string();
    EXPECT_TRUE(storage::open_main_database(path).has_value());  // creates the schema, then closes
    auto opened = storage::Connection::open(path);
    EXPECT_TRUE(opened.has_value());
    connection_ = std::make_unique<storage::Connection>(std::move(*opened));
  }

  // The connection the store would hold under its lock.
  template <class F>
  auto on(F&& operation) {
    return operation(*connection_);
  }

  // Runs SQL text as is; the table checks can be switched off to store rows
  // that only a bypassed constraint could leave.
  void sql(std::string_view text) {
    auto done = on([&](storage::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(done.has_value()) << done.error().message << " in " << text;
  }

  // Each run has a project of its own: one unfinished run per project.
  void seed_run(std::string_view id, std::string_view status = "running") {
    const std::string run(id);
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('" +
        run + "', '/p/" + run + "', '/p/" + run + "', 'ship', '{}', '" + std::string(status) + "', 1, 1)");
  }

  std::int64_t last_event_seq(std::string_view run_id) {
    auto seq = on([&](storage::Connection& c) {
      return c.query_value<std::int64_t>("SELECT last_event_seq FROM orchestration_runs WHERE id = ?1", run_id);
    });
    EXPECT_TRUE(seq.has_value() && seq->has_value());
    return seq.has_value() ? seq->value_or(-1) : -1;
  }

  ::qz::testing::ScopedTempDir dir_;
  std::unique_ptr<storage::Connection> connection_;
};

}  // namespace qz::orchestration::testing
