#pragma once
// A main database in a temporary folder reached the way the store reaches
// it (the one Database behind its lock), with seeding helpers for runs,
// attempts and approvals, and SQL probes.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/time/clock.hpp"
#include "orchestration/store/merges_in_flight.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::orchestration::testing {

class StoreDatabase : public ::testing::Test {
 protected:
  static constexpr std::string_view kRefused = "Database error: Invalid orchestration request: ";

  StoreDatabase() {
    path_ = (dir_.path() / "quillarbor.db").string();
    auto opened = storage::open_main_database(path_);
    EXPECT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
  }

  void sql(std::string_view text) {
    auto done = database_->with_connection(
        [&](storage::Connection& c) -> Result<void> { return storage::with_context(c.execute_batch(text), ""); });
    ASSERT_TRUE(done.has_value()) << done.error().display() << " in " << text;
  }
  // The first column of the first row as text ("NULL" for a null).
  std::string text(std::string_view query) {
    auto value = database_->with_connection([&](storage::Connection& c) -> Result<std::string> {
      QZ_TRY(auto v, storage::with_context(c.query_value<std::string>(query), ""));
      return v.value_or("NULL");
    });
    EXPECT_TRUE(value.has_value()) << value.error().display() << " in " << query;
    return value.value_or("");
  }
  // The run's events as "seq:type[:step]" joined by blanks.
  std::string event_log(std::string_view run_id) {
    return text(
        "SELECT COALESCE(group_concat(e, ' '), '') FROM (SELECT seq || ':' || event_type || "
        "COALESCE(':' || step_id, '') AS e FROM orchestration_events WHERE run_id = '" +
        std::string(run_id) + "' ORDER BY seq)");
  }

  void seed_run(std::string_view id, std::string_view status, std::string_view plan = "{}") {
    const std::string run(id);
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('" +
        run + "', '/p/" + run + "', '/p/" + run + "', 'ship', '" + std::string(plan) + "', '" + std::string(status) +
        "', 1, 1)");
  }
  // Attempt `number` of `node` in `run` ("<node>-<number>"); `columns` and
  // `values` (each opening with ", ") set further columns.
  void seed_attempt(std::string_view run, std::string_view node, int number, std::string_view status,
                    std::string_view columns = "", std::string_view values = "") {
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at" +
        std::string(columns) + ") VALUES ('" + std::string(node) + "-" + std::to_string(number) + "', '" +
        std::string(run) + "', '" + std::string(node) + "', " + std::to_string(number) + ", '" + std::string(status) +
        "', 1, 1" + std::string(values) + ")");
  }
  void seed_pending_approval(std::string_view run, std::string_view id, std::string_view step, int requested_at) {
    sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, prompt, status, requested_at) "
        "VALUES ('" +
        std::string(id) + "', '" + std::string(run) + "', '" + std::string(step) + "', 1, 'tool', 'p', 'pending', " +
        std::to_string(requested_at) + ")");
  }

  // Runs `call` on a thread of its own while a writer merge of `run_id` is
  // in flight: once the call waits for it (or has answered without waiting),
  // `settle` writes what the merge leaves, the merge ends and the call's
  // result comes back.
  template <class Call, class Settle>
  auto once_merge_settles(std::string_view run_id, Call call, Settle settle) -> std::invoke_result_t<Call&> {
    auto mark = merges_.begin(run_id);
    EXPECT_TRUE(mark.has_value());
    auto pending = std::async(std::launch::async, std::move(call));
    while (merges_.waiting(run_id) == 0 &&
           pending.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    settle();
    mark.reset();
    return pending.get();
  }

  // Leaves the handle poisoned: an operation fails while holding the lock.
  void poison() {
    EXPECT_THROW((void)database_->with_connection([](storage::Connection&) -> Result<void> {
      throw std::runtime_error("fault while holding the lock");
    }),
                 std::runtime_error);
  }

  ::qz::testing::ScopedTempDir dir_;
  std::string path_;
  std::optional<storage::Database> database_;
  WriterMergesInFlight merges_;
  time::ManualClock clock_{time::from_unix_millis(5000)};
};

}  // namespace qz::orchestration::testing
