#include "storage/connection.hpp"

#include "storage/storage_test_support.hpp"
#include "storage/transaction.hpp"

namespace qz::storage {
namespace {

using testing::exec;
using testing::open_raw;
using testing::query_rows;
using testing::TempDir;
using ::testing::ElementsAre;

// Values go in through bound parameters and come back typed; text with
// quotes, NUL bytes and multi-byte characters survives unchanged.
TEST(Connection, BindsAndReadsTypedValues) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (i INTEGER, d REAL, s TEXT, o TEXT, b INTEGER)");
  const std::string text("it's \"é\"\0end", 14);
  std::optional<std::string> absent;
  auto inserted = c.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", std::int64_t{-9007199254740993}, 2.5, text,
                            absent, true);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
  EXPECT_EQ(*inserted, 1);

  auto stmt = c.prepare("SELECT i, d, s, o, b FROM t WHERE s = ?1");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->bind_all(text).has_value());
  auto row = stmt->step();
  ASSERT_TRUE(row.has_value() && *row);
  EXPECT_EQ(stmt->get<std::int64_t>(0), -9007199254740993);
  EXPECT_EQ(stmt->get<double>(1), 2.5);
  EXPECT_EQ(stmt->get<std::string>(2), text);
  EXPECT_EQ(stmt->get<std::optional<std::string>>(3), std::nullopt);
  EXPECT_EQ(stmt->get<std::optional<std::int64_t>>(4), std::optional<std::int64_t>(1));
  EXPECT_TRUE(stmt->get<bool>(4));
  EXPECT_FALSE(*stmt->step());

  auto none = c.query_value<std::string>("SELECT s FROM t WHERE i = ?1", 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

// A batch runs statement by statement and stops at the first failure; the
// statements before it stay applied.
TEST(Connection, BatchStopsAtTheFirstFailingStatement) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  auto batch = c.execute_batch(R"sql(
    CREATE TABLE t (v INTEGER);
    INSERT INTO t VALUES (1);
    INSERT INTO missing VALUES (2);
    INSERT INTO t VALUES (3);
  )sql");
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().message, "no such table: missing");
  EXPECT_THAT(query_rows(c, "SELECT v FROM t"), ElementsAre("1"));

  auto empty = c.execute_batch("  -- nothing here\n");
  EXPECT_TRUE(empty.has_value());
}

TEST(Transaction, RollsBackUnlessCommitted) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (v INTEGER)");
  {
    auto tx = Transaction::begin(c, Transaction::Mode::kImmediate);
    ASSERT_TRUE(tx.has_value());
    exec(c, "INSERT INTO t VALUES (1)");
  }
  EXPECT_TRUE(c.is_autocommit());
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx.has_value());
    exec(c, "INSERT INTO t VALUES (2)");
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_THAT(query_rows(c, "SELECT v FROM t"), ElementsAre("2"));
}

// Another connection's write lock makes a statement wait out the busy
// time-out and then fail with SQLite's "database is locked".
TEST(Connection, WaitsForAnotherWriterThenReportsTheLock) {
  TempDir dir;
  Connection holder = open_raw(dir.db_path());
  Connection waiter = open_raw(dir.db_path());
  exec(holder, "CREATE TABLE t (v INTEGER); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
  auto started = std::chrono::steady_clock::now();
  auto blocked = waiter.execute("INSERT INTO t VALUES (2)");
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message, "database is locked");
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

}  // namespace
}  // namespace qz::storage
