/*
 * Checks the query helpers and typed row reads against a real SQLite database, down to the error
 * texts callers see. A test builds a FrameFile, which opens the database, and does its work inside
 * run(), on the connection that with_connection lends out. Probe tables are TEMP, so they belong
 * to that one connection and must be made and read within the same run() call. For the read
 * matrix, show() and outcome() turn typed results into short strings, so that reads of different
 * types fit one table of expectations. The later tests move from parameter checks to list helpers
 * and then to transactions.
 */
#include "storage/query/query.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "storage/database.hpp"
#include "storage/storage_test_support.hpp"
#include "storage/transaction.hpp"
#include "support/result_matchers.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;
using testing::exec;
using ::testing::HasSubstr;
using testing::open_main;
using testing::query_rows;
using testing::TempDir;

// Member order matters: dir is built first because db opens a path inside it, and db is destroyed
// first, so the connection is gone before its directory object is.
struct FrameFile {
  TempDir dir;
  Database db = open_main(dir.db_path());

  template <class F>
  void run(F&& body) {
    // The body returns nothing, so this wrapper reports success whatever the body found. An ASSERT
    // that fails inside the body leaves only the body; the failure is still recorded by the test
    // framework, while done stays a success.
    auto done = db.with_connection([&](Connection& c) -> Result<void> {
      body(c);
      return {};
    });
    // Fails only when with_connection itself reports an error, for instance when the body could
    // not be given a connection.
    ASSERT_TRUE(done.has_value());
  }
};

// Gives one spelling per value so results can be compared as text. The branches are chosen at
// compile time, since std::to_string has no overload for a string and would print true as 1.
template <class T>
std::string show(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, double>) {
    // fmt prints the shortest form, so 5.0 becomes "5" and 1.5 stays "1.5"; std::to_string would
    // give "5.000000" and miss the table below.
    return fmt::format("{}", value);
  } else {
    return std::to_string(value);
  }
}

// Folds a read into one word: the shown value, "none" for a successful read of NULL, or a marker
// starting with "!" for a failure. "!type" is the catch-all for error codes other than
// SQLITE_RANGE, so it does not prove a particular code.
template <class T>
std::string outcome(const Result<T, SqlError>& read) {
  if (!read.has_value()) {
    // Looked at before the code, so an encoding failure gets its own marker whichever code it
    // carries.
    if (read.error().message.find("UTF-8") != std::string::npos) return "!utf8";
    return read.error().code == SQLITE_RANGE ? "!range" : "!type";
  }
  // For an optional read there are two layers: the first * opens the Result, the second the
  // optional. An empty optional is a success and must not look like an error.
  if constexpr (statement_detail::IsOptional<T>::value) {
    return read->has_value() ? show(**read) : "none";
  } else {
    return show(*read);
  }
}

// One row holding each storage class, read with every typed read: a read
// that converted, wrapped or defaulted where it must refuse shows up here.
TEST(QueryFrame, ReadMatrix) {
  FrameFile file;
  file.run([](Connection& c) {
    // Columns 0 to 7 are chosen for their limits: 1099511627776 is 2^40, too big for 32 bits but
    // fine in 64; the byte FF can never occur in valid UTF-8, yet the cast labels it TEXT; X'00'
    // stays a blob.
    auto stmt = c.prepare("SELECT NULL, 5, -3, 1099511627776, 1.5, 'hi', CAST(X'FF' AS TEXT), X'00'");
    ASSERT_TRUE(stmt.has_value());
    // One step puts the statement on its only row. The statement is not stepped again, so every
    // read below sees the same values.
    ASSERT_TRUE(stmt->step().value());
    Row row(*stmt);
    struct Case {
      const char* read;
      std::function<std::string(int)> at;
      std::vector<std::string> expected;  // per column 0..7
    };
    // The near-twins differ in single cells. For 2^40 boolean gives true while flag32 gives
    // "!range"; for -3 non_negative refuses while the clamped reads give 0; for NULL clamped_sum
    // gives 0 while clamped_count fails. The real reads accept integers, but the integer reads
    // refuse 1.5.
    const std::vector<Case> cases = {
        {"text",
         [&](int i) { return outcome(row.text(i)); },
         {"!type", "!type", "!type", "!type", "!type", "hi", "!utf8", "!type"}},
        {"optional_text",
         [&](int i) { return outcome(row.optional_text(i)); },
         {"none", "!type", "!type", "!type", "!type", "hi", "!utf8", "!type"}},
        {"int32",
         [&](int i) { return outcome(row.int32(i)); },
         {"!type", "5", "-3", "!range", "!type", "!type", "!type", "!type"}},
        {"uint32",
         [&](int i) { return outcome(row.uint32(i)); },
         {"!type", "5", "!range", "!range", "!type", "!type", "!type", "!type"}},
        {"int64",
         [&](int i) { return outcome(row.int64(i)); },
         {"!type", "5", "-3", "1099511627776", "!type", "!type", "!type", "!type"}},
        {"optional_int64",
         [&](int i) { return outcome(row.optional_int64(i)); },
         {"none", "5", "-3", "1099511627776", "!type", "!type", "!type", "!type"}},
        {"non_negative",
         [&](int i) { return outcome(row.non_negative(i)); },
         {"!type", "5", "!range", "1099511627776", "!type", "!type", "!type", "!type"}},
        {"optional_non_negative",
         [&](int i) { return outcome(row.optional_non_negative(i)); },
         {"none", "5", "!range", "1099511627776", "!type", "!type", "!type", "!type"}},
        {"boolean",
         [&](int i) { return outcome(row.boolean(i)); },
         {"!type", "true", "true", "true", "!type", "!type", "!type", "!type"}},
        {"flag32",
         [&](int i) { return outcome(row.flag32(i)); },
         {"!type", "true", "true", "!range", "!type", "!type", "!type", "!type"}},
        {"real",
         [&](int i) { return outcome(row.real(i)); },
         {"!type", "5", "-3", "1099511627776", "1.5", "!type", "!type", "!type"}},
        {"optional_real",
         [&](int i) { return outcome(row.optional_real(i)); },
         {"none", "5", "-3", "1099511627776", "1.5", "!type", "!type", "!type"}},
        {"clamped_count",
         [&](int i) { return outcome(row.clamped_count(i)); },
         {"!type", "5", "0", "1099511627776", "!type", "!type", "!type", "!type"}},
        {"clamped_sum",
         [&](int i) { return outcome(row.clamped_sum(i)); },
         {"0", "5", "0", "1099511627776", "!type", "!type", "!type", "!type"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.read);
      std::vector<std::string> got;
      for (int i = 0; i < 8; ++i) got.push_back(c.at(i));
      EXPECT_EQ(got, c.expected);
      // Holds for the optional reads and clamped_sum too: a column that does not exist is an
      // error, not a NULL to be turned into "none" or 0.
      EXPECT_EQ(c.at(8), "!range");  // past the last column
    }
    // Matched as a part of the text because the column name follows the index, and SQLite does not
    // guarantee a name for an expression without AS.
    EXPECT_THAT(row.text(0).error().message, HasSubstr("Null at index: 0"));
  });
}

TEST(QueryFrame, ParameterCountIsCheckedBeforeAnythingRuns) {
  FrameFile file;
  file.run([](Connection& c) {
    exec(c, "CREATE TEMP TABLE probe (v TEXT)");
    // SQLite alone would treat the unbound ?2 as NULL and insert two rows, so the helper has to
    // compare the counts itself: one value given, two needed.
    auto too_few = execute_sql_with_params(c, "INSERT INTO probe (v) VALUES (?1), (?2)", std::string("a"));
    ASSERT_FALSE(too_few.has_value());
    EXPECT_THAT(too_few.error().message, HasSubstr("Got 1, needed 2"));
    auto too_many = execute_sql_with_params(c, "INSERT INTO probe (v) VALUES (?1)", 1, 2);
    EXPECT_FALSE(too_many.has_value());
    // Neither call may leave a row behind, not even the one whose value was supplied.
    EXPECT_TRUE(query_rows(c, "SELECT v FROM temp.probe").empty());

    // A statement that yields a row is an error for the execute helper, even though its SQL and
    // parameter count are fine.
    auto yields = execute_sql_with_params(c, "SELECT 1");
    ASSERT_FALSE(yields.has_value());
    EXPECT_EQ(yields.error().message, "execute returned results");

    // SQLite integers are signed 64-bit. 9223372036854775808 is 2^63, one past the largest, and
    // must be refused instead of wrapping to a negative number; the value one below it converts
    // unchanged.
    EXPECT_FALSE(to_sql_integer(std::uint64_t{9223372036854775808ULL}).has_value());
    EXPECT_EQ(to_sql_integer(std::uint64_t{9223372036854775807ULL}).value(), 9223372036854775807LL);
  });
}

// A strict list fails as a whole on one bad row; a lenient one drops it.
TEST(QueryFrame, StrictAndLenientLists) {
  FrameFile file;
  file.run([](Connection& c) {
    exec(c,
         "CREATE TEMP TABLE probe (n INTEGER, v TEXT); "
         "INSERT INTO probe VALUES (1, 'a'), (2, NULL), (3, 'c');");
    constexpr std::string_view kSql = "SELECT v FROM temp.probe ORDER BY n";
    auto map = [](const Row& row) { return row.text(0); };
    // The bad row is the middle one, so the lenient list must carry on after it to reach "c". The
    // message is built in layers: the general prefix, the sentence for the stage that failed, then
    // the detail with column index and name.
    EXPECT_THAT(query_list(c, kSql, kCommonListSentences, map),
                HasError("Database error: Row error: Invalid column type Null at index: 0, name: v"));
    auto lenient = query_list_lenient(c, kSql, kCommonListSentences, map);
    ASSERT_THAT(lenient, IsOk());
    EXPECT_THAT(*lenient, ElementsAre("a", "c"));
    // The text compiles, so a wrong parameter count is reported under "Query failed"; the unknown
    // column below never compiles and comes under "Prepare failed".
    EXPECT_THAT(query_list(c, "SELECT v FROM temp.probe WHERE n = ?1", kCommonListSentences, map),
                HasError("Database error: Query failed: Wrong number of parameters passed to query. Got 0, needed 1"));
    EXPECT_THAT(query_list(c, "SELECT nope FROM temp.probe", kCommonListSentences, map),
                HasError("Database error: Prepare failed: no such column: nope"));
    // The two single-row helpers differ on an empty result: query_one_row makes it an error,
    // query_optional_row a success holding an empty optional.
    auto none = query_one_row(c, "SELECT v FROM temp.probe WHERE n = 9", map);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message, "Query returned no rows");
    auto absent = query_optional_row(c, "SELECT v FROM temp.probe WHERE n = 9", map);
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent->has_value());
  });
}

// The second statement fails: alone, the first stays; in a transaction it
// goes.
TEST(QueryFrame, FailureInsideATransactionRollsBackOutsideItDoesNot) {
  FrameFile file;
  file.run([](Connection& c) {
    exec(c, "CREATE TEMP TABLE probe (v TEXT NOT NULL)");
    // Stops at the first error and hands it back. The second insert breaks NOT NULL, so the
    // function fails after the first has already run.
    const auto two_steps = [&](Connection& conn) -> Result<void, SqlError> {
      QZ_TRY_VOID(execute_sql_with_params(conn, "INSERT INTO probe (v) VALUES ('first')"));
      QZ_TRY_VOID(execute_sql_with_params(conn, "INSERT INTO probe (v) VALUES (NULL)"));
      return {};
    };
    EXPECT_FALSE(two_steps(c).has_value());
    // Outside a transaction each statement commits by itself, so "first" is stored before the
    // second insert fails.
    EXPECT_THAT(query_rows(c, "SELECT v FROM temp.probe"), ElementsAre("first"));
    exec(c, "DELETE FROM temp.probe");
    {
      // A constraint failure undoes only its own statement and leaves the transaction open. With
      // no commit() here, it is the end of this block, where tx is destroyed, that must roll back
      // "first".
      auto tx = Transaction::begin(c);
      ASSERT_TRUE(tx.has_value());
      EXPECT_FALSE(two_steps(c).has_value());
    }
    EXPECT_TRUE(c.is_autocommit());
    EXPECT_TRUE(query_rows(c, "SELECT v FROM temp.probe").empty());
  });
}

// A deferred foreign key fails at COMMIT: the COMMIT's text is reported and
// the transaction is rolled back at once.
TEST(QueryFrame, CommitFailureReportsCommitTextAndRollsBack) {
  FrameFile file;
  file.run([](Connection& c) {
    exec(c,
         "CREATE TEMP TABLE parent (id TEXT PRIMARY KEY); "
         "CREATE TEMP TABLE child (id TEXT, parent_id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(execute_sql_with_params(c, "INSERT INTO child (id, parent_id) VALUES ('c', 'missing')").has_value());
    // The insert passed because the check is deferred. SQLite keeps the transaction open when
    // COMMIT fails this way, so commit() has to roll back itself.
    auto committed = tx->commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().message, "FOREIGN KEY constraint failed");
    // tx is still alive here, so its destructor cannot be what ended the transaction.
    EXPECT_TRUE(c.is_autocommit());
    EXPECT_TRUE(query_rows(c, "SELECT id FROM temp.child").empty());
  });
}

}  // namespace
}  // namespace qz::storage
