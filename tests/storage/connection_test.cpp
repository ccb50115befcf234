#include "storage/connection.hpp"

#include <sqlite3.h>

#include <functional>
#include <utility>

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

// A cached statement comes back reset and unbound, a second user of the same
// text gets its own statement, and cached statements never keep the
// connection from closing.
TEST(Connection, CachedStatementsAreLentOneUserAtATime) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (i INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  constexpr std::string_view kSelect = "SELECT i FROM t WHERE i >= ?1 ORDER BY i";
  sqlite3_stmt* first_handle = nullptr;
  sqlite3_stmt* second_handle = nullptr;
  sqlite3_stmt* kept_handle = nullptr;
  {
    auto first = c.prepare_cached(kSelect);
    ASSERT_TRUE(first.has_value());
    first_handle = (*first)->handle();
    ASSERT_TRUE((*first)->bind_all(std::int64_t{2}).has_value());
    ASSERT_TRUE(*(*first)->step());
    EXPECT_EQ((*first)->get<std::int64_t>(0), 2);
    // Left in the middle of its rows while a second user runs the same text.
    auto second = c.prepare_cached(kSelect);
    ASSERT_TRUE(second.has_value());
    second_handle = (*second)->handle();
    EXPECT_NE(second_handle, first_handle);
    ASSERT_TRUE((*second)->bind_all(std::int64_t{3}).has_value());
    ASSERT_TRUE(*(*second)->step());
    EXPECT_EQ((*second)->get<std::int64_t>(0), 3);
  }
  {
    auto again = c.prepare_cached(kSelect);
    ASSERT_TRUE(again.has_value());
    kept_handle = (*again)->handle();
    EXPECT_TRUE(kept_handle == first_handle || kept_handle == second_handle);
    // Reset and unbound: ?1 is NULL now, so nothing matches.
    EXPECT_FALSE(*(*again)->step());
  }

  for (int i = 0; i < 40; ++i) {
    const std::string text = "SELECT " + std::to_string(i);
    auto lent = c.prepare_cached(text);
    ASSERT_TRUE(lent.has_value());
    EXPECT_EQ((*lent)->step().value_or(false), true);
  }
  EXPECT_FALSE(c.prepare_cached("SELEC nothing").has_value());
  {
    // A transaction may commit while a lent statement is idle again.
    auto begun = Transaction::begin(c);
    ASSERT_TRUE(begun.has_value());
    auto insert = c.prepare_cached("INSERT INTO t VALUES (?1)");
    ASSERT_TRUE(insert.has_value());
    ASSERT_TRUE((*insert)->bind_all(std::int64_t{4}).has_value());
    ASSERT_TRUE((*insert)->run().has_value());
    ASSERT_TRUE(begun->commit().has_value());
  }
  EXPECT_THAT(query_rows(c, "SELECT COUNT(*) FROM t"), ElementsAre("4"));
  // The cache moves with the connection and is finalized by the close,
  // which would otherwise be refused while statements are alive.
  Connection moved = std::move(c);
  EXPECT_EQ(moved.prepare_cached(kSelect).value()->handle(), kept_handle);
  EXPECT_TRUE(moved.close().has_value());
}

// The text a statement was lent under may be a temporary gone before the
// statement comes back; the statement still returns under that text, and
// keeps doing so across further lendings from the cache.
TEST(Connection, CachedStatementOutlivesATemporaryText) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (i INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  // Long enough to live on the heap, not in the string's own buffer.
  const auto text = [](int bound) { return "SELECT i FROM t WHERE i >= " + std::to_string(bound) + " ORDER BY i"; };
  sqlite3_stmt* handle = nullptr;
  {
    auto lent = c.prepare_cached(text(2));
    ASSERT_TRUE(lent.has_value());
    handle = (*lent)->handle();
    ASSERT_TRUE(*(*lent)->step());
    EXPECT_EQ((*lent)->get<std::int64_t>(0), 2);
  }
  for (int round = 0; round < 3; ++round) {
    auto again = c.prepare_cached(text(2));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)->handle(), handle) << "round " << round;
    // Moving the lent statement carries its key along.
    auto moved = std::move(*again);
    ASSERT_TRUE(*moved->step());
    EXPECT_EQ(moved->get<std::int64_t>(0), 2);
  }
  auto other = c.prepare_cached(text(3));
  ASSERT_TRUE(other.has_value());
  EXPECT_NE((*other)->handle(), handle);
}

// A statement out while the cache is emptied (by a schema change on this
// connection, or on request) keeps its place until it comes back; the text
// then runs again as before, from a kept or a fresh statement.
TEST(Connection, ALentStatementOutlivesTheEmptyingOfTheCache) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (i INTEGER); INSERT INTO t VALUES (1), (2)");
  constexpr std::string_view kSelect = "SELECT i FROM t WHERE i >= ?1 ORDER BY i";
  const std::pair<const char*, std::function<void()>> emptyings[] = {
      {"schema change", [&] { exec(c, "CREATE TABLE u (j INTEGER)"); }},
      {"request", [&] { c.clear_statement_cache(); }},
  };
  for (const auto& [why, empty] : emptyings) {
    SCOPED_TRACE(why);
    {
      auto lent = c.prepare_cached(kSelect);
      ASSERT_TRUE(lent.has_value());
      ASSERT_TRUE((*lent)->bind_all(std::int64_t{1}).has_value());
      empty();
      ASSERT_TRUE(*(*lent)->step());
      EXPECT_EQ((*lent)->get<std::int64_t>(0), 1);
    }
    for (int round = 0; round < 2; ++round) {
      auto again = c.prepare_cached(kSelect);
      ASSERT_TRUE(again.has_value());
      ASSERT_TRUE((*again)->bind_all(std::int64_t{2}).has_value());
      ASSERT_TRUE(*(*again)->step());
      EXPECT_EQ((*again)->get<std::int64_t>(0), 2);
      EXPECT_FALSE(*(*again)->step());
    }
  }
  EXPECT_TRUE(c.close().has_value());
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
