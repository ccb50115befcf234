/*
 * Exercises the helpers that schema migrations are built from: matching text in stored table
 * definitions, adding columns, probing the schema, rebuilding tables and running work in a
 * transaction. Apart from the text matching, each test works on a real SQLite file in its own
 * temporary directory, sets up a small table t, runs a helper and then queries the schema or rows
 * to see what was left behind. Failures are checked as closely as successes: error texts are
 * compared with their caller-supplied prefix, and a failed rebuild or transaction must leave the
 * earlier table and rows in place.
 */
#include "storage/migrations/migration_framework.hpp"

#include "storage/storage_test_support.hpp"

namespace qz::storage::migration {
namespace {

using storage::testing::column_names;
using storage::testing::exec;
using storage::testing::open_raw;
using storage::testing::query_rows;
using storage::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A stored definition must be recognised whatever spacing, line breaks or
// letter case the older release wrote it with (including non-ASCII white
// space), and not once the check is gone.
TEST(MigrationFramework, CompactedDefinitionTestIgnoresSpacingAndCase) {
  // The needle is written already compacted, in lower case and without spaces, while the
  // definitions are not. For example, "CHECK (status != 'completed' OR" has to be seen as
  // "check(status!='completed'or" to match.
  constexpr std::string_view kNeedle = "check(status!='completed'ortarget_provider='opencode')";
  // The third definition holds a no-break space and an ideographic space as UTF-8 bytes. A hex
  // escape runs on through any hex digits after it, so the characters following these, "(" and
  // "!", matter. The last definition differs from the needle only in the provider, which must be
  // enough to reject it.
  struct Case {
    const char* definition;
    bool matches;
  } cases[] = {
      {"CREATE TABLE t (x, CHECK (status != 'completed' OR target_provider = 'opencode'))", true},
      {"create table t (x,\n  check(status!='completed'\n\tOR   target_provider='opencode'  ))", true},
      {"CREATE TABLE t (x, CHECK\xC2\xA0(status\xE3\x80\x80!= 'completed' OR target_provider = 'opencode'))", true},
      {"CREATE TABLE t (x, CHECK (status IN ('active', 'completed')))", false},
      {"CREATE TABLE t (x, CHECK (status != 'completed' OR target_provider = 'codex'))", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    EXPECT_EQ(contains_compacted(c.definition, kNeedle), c.matches);
  }
  // Here only the definition's letter case is evened out, and the needle is given in lower case.
  EXPECT_TRUE(contains_lowercase("CHECK (target_provider IN ('GROK'))", "'grok'"));
  // The two numbers differ in their last digit alone, so a limit that was raised by one still
  // counts as a different definition.
  EXPECT_FALSE(contains_raw("CHECK (x <= 2097152)", "2097153"));
}

TEST(MigrationFramework, ColumnAdditions) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('row')");
  // The column name is bound to ?1, and a count of zero means the column is missing.
  constexpr std::string_view kProbe = "SELECT COUNT(*) FROM pragma_table_info('t') WHERE name = ?1";

  // Tolerated addition of an existing column: no change, nothing reported.
  run_ignored(c, "ALTER TABLE t ADD COLUMN a TEXT");
  EXPECT_THAT(column_names(c, "t"), ElementsAre("a"));

  // Guarded addition: an existing column costs only its probe (the bogus
  // statement would fail if it ran); a missing one is added in order.
  const ColumnAddition columns[] = {
      {"a", "THIS WOULD FAIL"},
      {"b", "ALTER TABLE t ADD COLUMN b INTEGER NOT NULL DEFAULT 7"},
      {"c", "ALTER TABLE t ADD COLUMN c TEXT"},
  };
  // The column name is appended to whichever prefix applies, which is why both prefixes end in a
  // space.
  auto added = add_missing_columns(c, kProbe, columns, "Failed to inspect t column ", "Failed to add t column ");
  ASSERT_TRUE(added.has_value()) << added.error().display();
  EXPECT_THAT(column_names(c, "t"), ElementsAre("a", "b", "c"));
  // SQLite accepts a new NOT NULL column only with a non-null default, and the existing row takes
  // that default, 7. Column c has none, so the row reads NULL there.
  EXPECT_THAT(query_rows(c, "SELECT a, b, c FROM t"), ElementsAre("row|7|NULL"));

  // A failing probe or addition names the column.
  const ColumnAddition broken[] = {{"d", "ALTER TABLE nowhere ADD COLUMN d TEXT"}};
  // The probe names a table function that does not exist, so it fails before the ALTER statement
  // is tried and the inspect prefix is the one reported.
  auto bad_probe = add_missing_columns(c, "SELECT COUNT(*) FROM no_such_pragma(?1)", broken,
                                       "Failed to inspect t column ", "Failed to add t column ");
  ASSERT_FALSE(bad_probe.has_value());
  EXPECT_THAT(bad_probe.error().display(), StartsWith("Database error: Failed to inspect t column d: "));
  // With the working probe, d is found missing from t, so the ALTER does run and fails on its
  // unknown table.
  auto bad_add = add_missing_columns(c, kProbe, broken, "Failed to inspect t column ", "Failed to add t column ");
  ASSERT_FALSE(bad_add.has_value());
  EXPECT_EQ(bad_add.error().display(), "Database error: Failed to add t column d: no such table: nowhere");
}

TEST(MigrationFramework, DefinitionAndExistenceProbes) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (a TEXT UNIQUE)");
  auto text = read_table_definition(c, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 't'");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::optional<std::string>("CREATE TABLE t (a TEXT UNIQUE)"));
  auto missing = read_table_definition(c, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'u'");
  ASSERT_TRUE(missing.has_value());
  // A table that does not exist is a successful read with no value, not an error, so callers must
  // check both layers.
  EXPECT_EQ(*missing, std::nullopt);

  // SQLite marks an index that comes from a UNIQUE constraint with origin u, whereas one made by
  // CREATE INDEX has origin c.
  auto unique = probe_exists(c, "SELECT EXISTS (SELECT 1 FROM pragma_index_list('t') WHERE origin = 'u')");
  auto foreign = probe_exists(c, "SELECT EXISTS (SELECT 1 FROM pragma_foreign_key_list('t'))");
  ASSERT_TRUE(unique.has_value() && foreign.has_value());
  EXPECT_TRUE(*unique);
  EXPECT_FALSE(*foreign);
}

// A rebuild whose copy breaks a constraint of the new definition stops inside
// its transaction; dropping the connection rolls it back, so the old table,
// its name, rows and indexes are all still there.
TEST(MigrationFramework, FailedRebuildLeavesTheOldTable) {
  TempDir dir;
  {
    Connection c = open_raw(dir.db_path());
    exec(c, "CREATE TABLE t (v TEXT); CREATE INDEX idx_t_v ON t(v); INSERT INTO t VALUES ('ok'), ('bad')");
  }
  {
    Connection c = open_raw(dir.db_path());
    // Renaming a table carries its indexes along under their old names, so idx_t_v must be dropped
    // before it can be created on the new t. The copy then fails on the row 'bad', with the
    // transaction still open and the later statements never reached.
    auto rebuilt = run_fatal(c, R"sql(
      BEGIN IMMEDIATE;
      ALTER TABLE t RENAME TO t_legacy_check;
      DROP INDEX IF EXISTS idx_t_v;
      CREATE TABLE t (v TEXT CHECK (v != 'bad'));
      INSERT INTO t (v) SELECT v FROM t_legacy_check;
      DROP TABLE t_legacy_check;
      CREATE INDEX idx_t_v ON t(v);
      COMMIT;
    )sql",
                             "Failed to tighten t: ");
    ASSERT_FALSE(rebuilt.has_value());
    EXPECT_EQ(rebuilt.error().display(), "Database error: Failed to tighten t: CHECK constraint failed: v != 'bad'");
  }
  Connection c = open_raw(dir.db_path());
  // A surviving t_legacy_check, or an index tied to it, would appear here as an extra or different
  // entry.
  EXPECT_THAT(query_rows(c, "SELECT type, name, tbl_name FROM sqlite_master ORDER BY name"),
              ElementsAre("index|idx_t_v|t", "table|t|t"));
  EXPECT_THAT(query_rows(c, "SELECT v FROM t ORDER BY v"), ElementsAre("bad", "ok"));
}

// Rebuilds whose errors are tolerated, and fatal rebuilds, never strand rows
// in a half-built table or leave a transaction open: a failure after the old
// table was dropped rolls everything back.
TEST(MigrationFramework, RebuildsRollBackWhenTheyFailPartWay) {
  // The failing insert comes after DROP TABLE on purpose. At that point the row exists only in
  // t_new, so without a transaction t would be gone. The script has no BEGIN or COMMIT of its own.
  constexpr std::string_view kRebuild = R"sql(
    CREATE TABLE t_new (v TEXT);
    INSERT INTO t_new SELECT v FROM t;
    DROP TABLE t;
    INSERT INTO no_such_table VALUES (1);
    ALTER TABLE t_new RENAME TO t;
  )sql";
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('kept')");
  run_ignored_rebuild(c, kRebuild);
  // Autocommit is on only when no transaction is open, so this shows the rollback happened on the
  // same connection, without closing it.
  EXPECT_TRUE(c.is_autocommit());
  EXPECT_THAT(query_rows(c, "SELECT name FROM sqlite_master ORDER BY name"), ElementsAre("t"));
  EXPECT_THAT(query_rows(c, "SELECT v FROM t"), ElementsAre("kept"));

  // Unlike the tolerant variant above, this call is given a script with its own BEGIN and COMMIT.
  // The error stops it short of the COMMIT, yet the connection must still come back with no
  // transaction open.
  auto fatal = run_rebuild(c, "BEGIN IMMEDIATE;" + std::string(kRebuild) + "COMMIT;", "Failed to rebuild t: ");
  ASSERT_FALSE(fatal.has_value());
  EXPECT_EQ(fatal.error().display(), "Database error: Failed to rebuild t: no such table: no_such_table");
  EXPECT_TRUE(c.is_autocommit());
  EXPECT_THAT(query_rows(c, "SELECT v FROM t"), ElementsAre("kept"));

  run_ignored_rebuild(c, "CREATE TABLE t_new (v TEXT); INSERT INTO t_new SELECT v FROM t; DROP TABLE t; "
                         "ALTER TABLE t_new RENAME TO t;");
  // The query joins each table name with each row of t, so a leftover t_new or a duplicated row
  // would add a second result.
  EXPECT_THAT(query_rows(c, "SELECT name, v FROM sqlite_master, t WHERE type = 'table'"), ElementsAre("t|kept"));
}

TEST(MigrationFramework, ExplicitTransactionRollsBackFailedWork) {
  TempDir dir;
  Connection c = open_raw(dir.db_path());
  exec(c, "CREATE TABLE t (v INTEGER PRIMARY KEY)");
  // The first insert succeeds and the second repeats its primary key, so the work fails with a
  // change already pending.
  auto failed = in_explicit_transaction(c, "BEGIN IMMEDIATE", "Begin failed: ", "Commit failed: ",
                                        [](Connection& conn) -> Result<void> {
                                          QZ_TRY_VOID(run_fatal(conn, "INSERT INTO t VALUES (1)", "Insert failed: "));
                                          return run_fatal(conn, "INSERT INTO t VALUES (1)", "Insert failed: ");
                                        });
  ASSERT_FALSE(failed.has_value());
  // The work's own error comes back unchanged, without the begin or commit prefix.
  EXPECT_EQ(failed.error().display(), "Database error: Insert failed: UNIQUE constraint failed: t.v");
  EXPECT_TRUE(c.is_autocommit());
  EXPECT_THAT(query_rows(c, "SELECT COUNT(*) FROM t"), ElementsAre("0"));

  // The same connection is used again after the failure, this time with a plain BEGIN, and the
  // single row 2 shows that the work was kept.
  auto done = in_explicit_transaction(c, "BEGIN", "Begin failed: ", "Commit failed: ", [](Connection& conn) {
    return run_fatal(conn, "INSERT INTO t VALUES (2)", "Insert failed: ");
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_THAT(query_rows(c, "SELECT v FROM t"), ElementsAre("2"));
}

}  // namespace
}  // namespace qz::storage::migration
