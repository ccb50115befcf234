// The query layer's statements come from the connection's cache: a text run
// again is not compiled again, a read left before its last row holds no lock
// once the helper returns, and schema changes between two uses are seen.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "storage/connection.hpp"
#include "storage/query/query.hpp"
#include "storage/storage_test_support.hpp"
#include "storage/transaction.hpp"
#include "support/result_matchers.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;
using testing::exec;
using testing::open_raw;
using testing::query_rows;
using testing::TempDir;

Result<std::string, SqlError> first_text(const Row& row) { return row.text(0); }

// Every column of a row, joined by '|': shows how many columns the statement
// that read it had.
Result<std::string, SqlError> whole_row(const Row& row) {
  std::string joined;
  const int columns = row.statement().column_count();
  for (int column = 0; column < columns; ++column) {
    if (column > 0) joined += '|';
    joined += row.statement().column_text(column);
  }
  return joined;
}

// Each helper of the frame, run twice on the same text: the first run
// compiles one statement, the second none, and the statement the second run
// used is the one the cache still holds.
TEST(StatementCache, EachHelperPreparesATextOnce) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a'), ('b')");
  struct Case {
    std::string_view name;
    std::string_view sql;
    std::function<bool(Connection&)> run;
  };
  const std::vector<Case> cases = {
      {"query_one_value", "SELECT COUNT(*) FROM t",
       [](Connection& c) { return query_one_value(c, "SELECT COUNT(*) FROM t", &Row::int64).has_value(); }},
      {"query_optional_row", "SELECT v FROM t WHERE v = ?1",
       [](Connection& c) {
         return query_optional_row(c, "SELECT v FROM t WHERE v = ?1", first_text, std::string("a")).has_value();
       }},
      {"query_list", "SELECT v FROM t ORDER BY v",
       [](Connection& c) {
         return query_list(c, "SELECT v FROM t ORDER BY v", kCommonListSentences, first_text).has_value();
       }},
      {"query_list_lenient", "SELECT v FROM t ORDER BY v DESC",
       [](Connection& c) {
         return query_list_lenient(c, "SELECT v FROM t ORDER BY v DESC", kCommonListSentences, first_text).has_value();
       }},
      {"execute_sql_with_params", "UPDATE t SET v = v WHERE v = ?1",
       [](Connection& c) {
         return execute_sql_with_params(c, "UPDATE t SET v = v WHERE v = ?1", std::string("b")).has_value();
       }},
      {"Connection::execute", "DELETE FROM t WHERE v = 'none'",
       [](Connection& c) { return c.execute("DELETE FROM t WHERE v = 'none'").has_value(); }},
      {"Connection::query_value", "SELECT MAX(v) FROM t",
       [](Connection& c) { return c.query_value<std::string>("SELECT MAX(v) FROM t").has_value(); }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const std::uint64_t before = c.statements_prepared();
    ASSERT_TRUE(each.run(c));
    EXPECT_EQ(c.statements_prepared(), before + 1);
    sqlite3_stmt* kept = nullptr;
    {
      auto lent = c.prepare_cached(each.sql);
      ASSERT_TRUE(lent.has_value());
      kept = (*lent)->handle();
    }
    ASSERT_TRUE(each.run(c));
    EXPECT_EQ(c.statements_prepared(), before + 1);
    EXPECT_EQ(c.prepare_cached(each.sql).value()->handle(), kept);
  }
}

// In the rollback journal a statement still in its rows keeps the file's
// shared lock: another connection's commit, a COMMIT of the same connection
// and a DROP of the table read would all wait on it. A read through the
// cache that stops at its first row leaves none of them waiting.
TEST(StatementCache, AReadLeftBeforeItsLastRowHoldsNoLock) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  Connection other = open_raw(dir.db_path());
  ASSERT_THAT(other.execute("PRAGMA busy_timeout = 200"), IsOk());
  exec(c, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a'), ('b'), ('c')");
  constexpr std::string_view kFirst = "SELECT v FROM t ORDER BY v";
  const auto read_first = [&] { return query_optional_row(c, kFirst, first_text); };

  ASSERT_EQ(read_first().value(), std::optional<std::string>("a"));
  sqlite3_stmt* const first_statement = c.prepare_cached(kFirst).value()->handle();
  EXPECT_THAT(other.execute("INSERT INTO t VALUES ('d')"), IsOk());

  {
    auto transaction = Transaction::begin(c, Transaction::Mode::kImmediate);
    ASSERT_TRUE(transaction.has_value());
    ASSERT_EQ(read_first().value(), std::optional<std::string>("a"));
    ASSERT_THAT(execute_sql_with_params(c, "INSERT INTO t VALUES (?1)", std::string("e")), IsOk());
    ASSERT_EQ(read_first().value(), std::optional<std::string>("a"));
    EXPECT_THAT(transaction->commit(), IsOk());
  }
  ASSERT_EQ(read_first().value(), std::optional<std::string>("a"));
  EXPECT_THAT(other.execute("INSERT INTO t VALUES ('f')"), IsOk());
  EXPECT_THAT(query_rows(c, "SELECT COUNT(*) FROM t"), ElementsAre("6"));

  ASSERT_EQ(read_first().value(), std::optional<std::string>("a"));
  // The reads above all ran on the statement of the first one.
  EXPECT_EQ(c.prepare_cached(kFirst).value()->handle(), first_statement);
  EXPECT_THAT(c.execute("DROP TABLE t"), IsOk());
  EXPECT_TRUE(c.is_autocommit());
}

// A cached statement follows the schema: a column added on the same
// connection or by another one shows in its next run; a table dropped fails
// the next run as a fresh prepare would ("Prepare failed: ..."); the table
// made again is read again.
TEST(StatementCache, FollowsSchemaChangesBetweenUses) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  Connection other = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('a')");
  constexpr std::string_view kAll = "SELECT * FROM t";
  const auto list_all = [&] { return query_list(c, kAll, kCommonListSentences, whole_row); };

  EXPECT_THAT(list_all().value(), ElementsAre("a"));
  exec(c, "ALTER TABLE t ADD COLUMN w TEXT DEFAULT 'x'");
  EXPECT_THAT(list_all().value(), ElementsAre("a|x"));
  ASSERT_THAT(other.execute("ALTER TABLE t ADD COLUMN y TEXT DEFAULT 'z'"), IsOk());
  EXPECT_THAT(list_all().value(), ElementsAre("a|x|z"));

  exec(c, "DROP TABLE t");
  EXPECT_THAT(list_all(), HasError("Database error: Prepare failed: no such table: t"));
  EXPECT_EQ(query_one_value(c, "SELECT COUNT(*) FROM t", &Row::int64).error().message, "no such table: t");

  exec(c, "CREATE TABLE t (v TEXT, n INTEGER); INSERT INTO t VALUES ('b', 2)");
  EXPECT_THAT(list_all().value(), ElementsAre("b|2"));
}

// The cache is bounded: past its bound the text used least recently is
// compiled again on its next use, while a recent one is not.
TEST(StatementCache, ForgetsTheLeastRecentlyUsedTextPastItsBound) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  const auto text = [](int i) { return "SELECT " + std::to_string(i) + " + ?1"; };
  const auto run = [&](int i) { return query_one_value(c, text(i), &Row::int64, std::int64_t{1}).value(); };
  constexpr int kTexts = 1000;
  for (int i = 0; i < kTexts; ++i) ASSERT_EQ(run(i), i + 1);
  const std::uint64_t prepared = c.statements_prepared();
  EXPECT_EQ(run(kTexts - 1), kTexts);
  EXPECT_EQ(c.statements_prepared(), prepared);
  EXPECT_EQ(run(0), 1);
  EXPECT_EQ(c.statements_prepared(), prepared + 1);
  EXPECT_TRUE(c.close().has_value());
}

}  // namespace
}  // namespace qz::storage
