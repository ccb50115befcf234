/*
 * Opens SQLite stores in a temporary folder through open_context_store_connection and checks what
 * the opening itself does: it builds the schema, upgrades older content and sorts failures into
 * kinds. The upgrade tests share one path of control: prepare a file in an inner block, let that
 * connection end, open the store again and read the result with plain SQL. The fixture gives each
 * test its own folder, so what one test writes is not seen by the next. The expected schema is a
 * text fixture, compared as a whole with a dump read from sqlite_master.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "project_context/store/store_database.hpp"
#include "project_context/store/store_integrity.hpp"
#include "project_context/store/store_schema.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Without QZ_SOURCE_DIR the path is taken from the working directory. A fixture that cannot be
// opened gives an empty string, so the schema comparison fails on its text and not on a read
// error.
std::string read_fixture(const std::string& name) {
  const char* root = std::getenv("QZ_SOURCE_DIR");
  std::ifstream in(std::filesystem::path(root != nullptr ? root : ".") / "tests/project_context/store/fixtures" /
                   name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every object of the store's schema, one "type name on table" line each.
std::string schema_dump(storage::Connection& connection) {
  // The filters drop SQLite's own objects and the helper tables behind each full-text table. In
  // LIKE an underscore stands for exactly one character, so '%_fts_%' needs something after "fts":
  // pc_claims_fts stays listed, while pc_claims_fts_data is left out. The fixed order makes two
  // dumps comparable as text.
  auto statement = connection.prepare(
      "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE '%_fts_%' "
      "ORDER BY type, name");
  std::string dump;
  while (*statement->step()) {
    dump += statement->get<std::string>(0) + " " + statement->get<std::string>(1) + " on " +
            statement->get<std::string>(2) + "\n";
  }
  return dump;
}

// A query that yields no value gives -1, which COUNT(*) cannot return, so it never passes for a
// real count of 0.
std::int64_t count(storage::Connection& connection, const std::string& sql) {
  return connection.query_value<std::int64_t>(sql)->value_or(-1);
}

class StoreOpenTest : public ::testing::Test {
 protected:
  // The two folders above the file are not created by the fixture. Tests that call open() first
  // therefore also depend on the store creating its missing parent folders.
  std::string path() const { return (dir.path() / "nested" / "deeper" / "project-context.sqlite3").string(); }
  storage::Connection open() {
    auto connection = open_context_store_connection(path());
    EXPECT_TRUE(connection.has_value()) << connection.error().display();
    return std::move(connection).value();
  }
  testing::ScopedTempDir dir;
};

// A new store gets the full schema (the golden dump: 23 tables, 52 indexes,
// 6 full-text tables and the claim-path table), stamp "4" and generation "0";
// opening it again changes nothing.
TEST_F(StoreOpenTest, NewStoreHasTheGoldenSchemaAndReopensUnchanged) {
  auto connection = open();
  const std::string dump = schema_dump(connection);
  EXPECT_EQ(dump, read_fixture("store_schema.txt"));
  EXPECT_EQ(read_meta_value(connection, "schema_version"), "4");
  EXPECT_EQ(read_meta_value(connection, "index_generation"), "0");
  EXPECT_TRUE(check_store_integrity(connection));
  // The index of the claim-path table shares the idx_pc_ prefix but is counted apart from the 52,
  // so it is excluded by name.
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_pc_%' AND "
                              "name <> 'idx_pc_claim_paths_path'"),
            52);
  // The full-text tables take the tokenizer option and nothing else (no
  // prefix entries that only cost room).
  {
    auto texts =
        connection.prepare("SELECT sql FROM sqlite_master WHERE sql LIKE 'CREATE VIRTUAL TABLE%' ORDER BY name");
    while (*texts->step()) {
      const auto text = texts->get<std::string>(0);
      // MatchesRegex has to match the whole statement. The column list may hold only lower-case
      // letters, underscores, commas and blanks, so another option such as prefix = '2' before the
      // tokenizer would fail on its equals sign, quotes and digit.
      EXPECT_THAT(text, MatchesRegex(".*USING fts5\\([a-z_, ]+, tokenize = 'unicode61 remove_diacritics 2'\\)"));
    }
  }
  (void)connection.close();
  // The first connection is closed before this, so the second dump shows what the file holds after
  // another full run of the opening steps.
  auto again = open();
  EXPECT_EQ(schema_dump(again), dump);
  EXPECT_EQ(read_meta_value(again, "index_generation"), "0");
}

// The derived-index reset runs exactly for a stamp that reads as the number 1.
TEST_F(StoreOpenTest, VersionOneStampResetsTheDerivedIndex) {
  struct Case {
    std::string stamp;
    bool resets;
  };
  // The stamp is read as a number and not compared as text: "01" and "+1" count as 1. A leading
  // blank, a decimal point or an empty text does not, and a store with such a stamp keeps its
  // index.
  const Case cases[] = {{"1", true},   {"01", true},  {"+1", true},  {"2", false}, {"3", false},
                        {"4", false},  {" 1", false}, {"1.0", false}, {"-1", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("stamp '" + c.stamp + "'");
    // The cases share one temporary folder, so the store of the previous case has to go before the
    // next is built.
    std::filesystem::remove_all(dir.path() / "nested");
    {
      // This connection lives only inside the block, so the reopen below works on a file that
      // nothing else in the test holds open.
      auto connection = open();
      // One row goes in for each kind of data: the file row and the full-text row belong to the
      // derived index, while the claim is a record that has to outlive a reset. Row 1 of the
      // full-text table matches the first claim of an empty table.
      ASSERT_TRUE(connection
                      .execute_batch(
                          "INSERT INTO pc_files (project_key, path) VALUES ('p', 'a.txt');"
                          "INSERT INTO pc_claims (id, project_key, claim_type, claim_text, created_at, updated_at) "
                          "VALUES ('c1', 'p', 'fact', 'x', 't', 't');"
                          "INSERT INTO pc_claims_fts (rowid, claim_text, paths, symbols) VALUES (1, 'x', '', '');")
                      .has_value());
      ASSERT_TRUE(connection.execute("UPDATE pc_meta SET value = ?1 WHERE key = 'schema_version'", c.stamp).has_value());
    }
    auto reopened = open();
    EXPECT_EQ(count(reopened, "SELECT COUNT(*) FROM pc_files"), c.resets ? 0 : 1);
    EXPECT_EQ(count(reopened, "SELECT COUNT(*) FROM pc_claims_fts"), c.resets ? 0 : 1);
    // A reset does not delete the claim but marks it invalidated, so the total below stays 1 in
    // both outcomes.
    EXPECT_EQ(count(reopened, "SELECT COUNT(*) FROM pc_claims WHERE status = 'invalidated'"), c.resets ? 1 : 0);
    EXPECT_EQ(count(reopened, "SELECT COUNT(*) FROM pc_claims"), 1);
    // A reset raises the generation from 0 to 1. The stamp ends at 4 whether or not a reset ran,
    // even when it was empty or "-1".
    EXPECT_EQ(read_index_generation(reopened), c.resets ? 1 : 0);
    EXPECT_EQ(read_schema_version(reopened), 4U);
  }
}

// A store whose runtime proofs predate the version columns gets all six at the
// end in order, the exact-version index, and loses unproven "verified" flags.
TEST_F(StoreOpenTest, OldRuntimeProofColumnsAreAddedAndProofsDemoted) {
  // SQLite creates a missing file but not missing folders, and here a plain connection writes the
  // old table before the store's own opening has run.
  std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
  {
    auto raw = storage::Connection::open(path());
    ASSERT_TRUE(raw->execute_batch(
                       "CREATE TABLE pc_runtime_proofs (id TEXT NOT NULL PRIMARY KEY, project_key TEXT NOT NULL, "
                       "workspace_key TEXT NOT NULL DEFAULT '', command_or_check TEXT NOT NULL DEFAULT '', outcome "
                       "TEXT NOT NULL DEFAULT '', scope TEXT NOT NULL DEFAULT '', evidence_ref TEXT, session_id TEXT "
                       "NOT NULL DEFAULT '', verified INTEGER NOT NULL DEFAULT 0, head_commit TEXT, recorded_at TEXT "
                       "NOT NULL);"
                       "INSERT INTO pc_runtime_proofs (id, project_key, verified, recorded_at) VALUES ('r1', 'p', 1, "
                       "'t');")
                    .has_value());
  }
  auto connection = open();
  // The cid is a column's position in the table, so sorting by it shows the added columns in the
  // order they were appended.
  auto columns = connection.prepare("SELECT name FROM pragma_table_info('pc_runtime_proofs') ORDER BY cid");
  std::vector<std::string> names;
  while (*columns->step()) names.push_back(columns->get<std::string>(0));
  // The check below steps back six places from the end, which is valid only with at least six
  // names.
  ASSERT_GE(names.size(), 6U);
  EXPECT_THAT(std::vector<std::string>(names.end() - 6, names.end()),
              ElementsAre("dirty_generation", "version_kind", "branch", "detached", "workspace_generation",
                          "provenance_complete"));
  // The single row went in with verified = 1 and without any version. After the upgrade it is a
  // 'legacy' proof with verified = 0.
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM pc_runtime_proofs WHERE version_kind = 'legacy' AND detached = 0 "
                              "AND provenance_complete = 0 AND verified = 0"),
            1);
  EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_pc_runtime_proofs_exact_version'"),
            1);
}

// An older store's claims get their exact path membership at the first open,
// so a file named "%" or "_" matches only its own claims.
TEST_F(StoreOpenTest, ClaimPathMembershipIsFilledForAnOlderStore) {
  {
    // A current store is turned into an older one by dropping the membership table. The claims go
    // in after that, so only the next open can fill it. The third claim's paths are not JSON,
    // which must not make that open fail.
    auto connection = open();
    ASSERT_TRUE(connection
                    .execute_batch("DROP TABLE pc_claim_paths;"
                                   "INSERT INTO pc_claims (id, project_key, claim_type, claim_text, paths, created_at, "
                                   "updated_at) VALUES ('c1', 'p', 'fact', 'x', '[\"%\",\"src/a_b.rs\"]', 't', 't'),"
                                   "('c2', 'p', 'fact', 'y', '[\"src/axb.rs\"]', 't', 't'),"
                                   "('c3', 'p', 'fact', 'z', 'not json', 't', 't');")
                    .has_value());
  }
  auto connection = open();
  const auto claims_of = [&](const std::string& file) {
    auto statement = connection.prepare(
        "SELECT c.id FROM pc_claim_paths m JOIN pc_claims c ON c.rowid = m.claim_rowid WHERE m.path = ?1 ORDER BY c.id");
    (void)statement->bind_all(file);
    std::vector<std::string> ids;
    while (*statement->step()) ids.push_back(statement->get<std::string>(0));
    return ids;
  };
  // As LIKE patterns, "%" would match every path and "src/a_b.rs" would also match "src/axb.rs".
  // With exact membership each finds c1 alone, and the upper-case form of c2's path finds nothing.
  EXPECT_THAT(claims_of("%"), ElementsAre("c1"));
  EXPECT_THAT(claims_of("src/a_b.rs"), ElementsAre("c1"));
  EXPECT_THAT(claims_of("src/axb.rs"), ElementsAre("c2"));
  EXPECT_THAT(claims_of("SRC/AXB.RS"), ElementsAre());
}

// Damage is told apart from other failures: a file that is not a database is
// Corrupt, a path that cannot be opened is Storage.
TEST_F(StoreOpenTest, OpenFailuresAreClassified) {
  std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
  // The stream is a temporary that closes at the end of this statement, so all 2048 bytes are in
  // the file before the open. They lack the header that SQLite expects.
  std::ofstream(path()) << std::string(2048, 'x');
  auto garbage = open_context_store_connection(path());
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind(), ProjectContextErrorKind::kCorrupt);
  std::filesystem::remove(path());
  // The database path itself becomes a folder here, so the open fails without there being any
  // content to judge.
  std::filesystem::create_directories(path());
  auto folder = open_context_store_connection(path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind(), ProjectContextErrorKind::kStorage);
}

// Metadata values are stored as text, so the readers have to cope with a missing key, a text that
// is no number and a number at the end of its range.
TEST_F(StoreOpenTest, MetadataReadsAndGenerationBumps) {
  auto connection = open();
  EXPECT_EQ(read_project_key(connection), std::nullopt);
  ASSERT_TRUE(write_project_key(connection, "abc").has_value());
  EXPECT_EQ(read_project_key(connection), "abc");
  // A generation that is not a number reads as 0, and the bump counts on from there to 1.
  ASSERT_TRUE(connection.execute("UPDATE pc_meta SET value = 'many' WHERE key = 'index_generation'").has_value());
  EXPECT_EQ(read_index_generation(connection), 0);
  EXPECT_EQ(bump_index_generation(connection), 1);
  // At the largest 64-bit value the bump stays where it is and does not wrap to a negative number.
  // Both the returned and the stored value remain the maximum.
  const auto max = std::to_string(std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(connection.execute("UPDATE pc_meta SET value = ?1 WHERE key = 'index_generation'", max).has_value());
  EXPECT_EQ(bump_index_generation(connection), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(read_meta_value(connection, "index_generation"), max);
  const auto id = new_prefixed_id("inv");
  EXPECT_THAT(id, MatchesRegex("inv-[0-9a-f]{32}"));
  EXPECT_NE(new_prefixed_id("inv"), id);
  EXPECT_THAT(now_rfc3339(), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
}

}  // namespace
}  // namespace qz::project_context
