/*
 * Exercises note ingestion, link resolution, the read queries and the whole-vault reindex against
 * a session database and a temporary vault folder. Most tests push note text through parse_note
 * into ingest_recall_note, while the reindex tests start from files on disk and let the reindex do
 * the reading. The fixture registers one vault row first, because ingest and most queries are
 * keyed by its id. Checks then go two ways: through the public queries, and through raw SQL on the
 * note, link, commit and full-text tables. Both are flattened to strings, so a database error
 * appears as a mismatch that carries its message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recall/index/note_ingest.hpp"
#include "recall/index/note_queries.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::recall {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::write_text_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Pinned to 2 January 2026, so whatever date or time parsing, ingest and reindex take from it does
// not depend on the day the tests run.
const time::ManualClock kIndexClock(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2));

// The extra text lands inside the front matter, so it must be empty or consist of whole lines
// ending in a newline; otherwise the closing dashes would join its last line. Trust and discovery
// date are fixed here, which is why tests that vary them spell out the front matter by hand.
std::string note_text(std::string_view id, std::string_view type, std::string_view extra, std::string_view body) {
  return "---\nid: " + std::string(id) + "\ntype: " + std::string(type) +
         "\ntrust: high\ndiscovered: 2025-03-07\n" + std::string(extra) + "---\n# Title of " + std::string(id) +
         "\n\n" + std::string(body);
}

// GoogleTest builds a new fixture for each test, so the unfiltered row counts in the SQL checks
// see one test's notes. The members are initialised before the constructor body runs, which lets
// that body use both the database and the folder.
class NoteIndexTest : public ::testing::Test {
 protected:
  NoteIndexTest() {
    vault_id = *open_recall_vault_row(database(), "/p", vault().string(), false, kIndexClock);
    stdfs::create_directories(vault());
  }
  storage::Database& database() { return *db.database(); }
  stdfs::path vault() const { return temp.path() / ".recall"; }

  // Turns the outcome of a one-value query into text: a null reads as "NULL", a failed query as
  // "error " plus its message, and a count as its digits. A column that holds the word NULL would
  // look the same as a null.
  std::string value(const std::string& sql) {
    std::string text;
    auto ran = database().with_connection([&](storage::Connection& connection) -> Result<void> {
      auto read = connection.query_value<std::string>(sql);
      text = read.has_value() ? read->value_or("NULL") : "error " + read.error().message;
      // Reports success even after a failed query, since the failure already sits in the text; the
      // expectation below therefore covers obtaining the connection, not the SQL.
      return {};
    });
    EXPECT_TRUE(ran.has_value());
    return text;
  }
  // The default path makes repeated calls look like the same file read again. On failure the test
  // is marked as failed but goes on with a default result; the streamed error is evaluated just in
  // that case, so a success does not touch error().
  IngestResult ingest(std::string_view text, const std::string& path = "notes/x.md") {
    auto result = ingest_recall_note(database(), vault_id, parse_note(text, "x", kIndexClock), path, kIndexClock);
    EXPECT_TRUE(result.has_value()) << result.error().display();
    return result.value_or(IngestResult{});
  }
  // Keeps the row order, so the ElementsAre checks pin the ranking as well as the membership. An
  // error becomes a single "error ..." entry and cannot pass for an empty result.
  static std::vector<std::string> ids(const Result<std::vector<RecallNoteRow>, RecallVaultError>& rows) {
    std::vector<std::string> found;
    if (!rows.has_value()) return {"error " + rows.error().display()};
    for (const auto& row : *rows) found.push_back(row.note_id);
    return found;
  }

  qz::testing::SessionDatabase db;
  qz::testing::ScopedTempDir temp;
  std::int64_t vault_id = 0;
};

// Takes one note id through a chain of states, each step relying on the rows the step before it
// left behind.
TEST_F(NoteIndexTest, IngestWritesOnlyWhatChanged) {
  const std::string first = note_text("n", "landmine", "source_commits: [c1]\n", "See [[missing]] and [[missing]].\n");
  const IngestResult inserted = ingest(first);
  EXPECT_EQ(inserted.outcome, IngestOutcome::kInserted);
  EXPECT_EQ(ingest(first).outcome, IngestOutcome::kUnchanged);
  // A new path with the same text still counts as unchanged, yet the stored file_path has to
  // follow the move.
  const IngestResult moved = ingest(first, "notes/y.md");
  EXPECT_EQ(moved.outcome, IngestOutcome::kUnchanged);
  EXPECT_EQ(moved.row_id, inserted.row_id);
  EXPECT_EQ(value("SELECT file_path FROM recall_notes"), "notes/y.md");
  // Two mentions of the same target leave one link row. IFNULL is needed because joining text with
  // a null in SQL makes the whole result null.
  EXPECT_EQ(value("SELECT COUNT(*) || '/' || IFNULL(MAX(dst_note_id), 'NULL') FROM recall_note_links"), "1/NULL");

  // Front matter alone, then the body alone, are changes.
  const IngestResult recurring = ingest(note_text("n", "landmine",
                                                  "severity: recurring\nsource_commits: [c1]\nprior_occurrences:\n"
                                                  "  - {commit: c0, date: 2025-01-05, location: src/io.rs}\n",
                                                  "See [[missing]] and [[missing]].\n"));
  EXPECT_EQ(recurring.outcome, IngestOutcome::kUpdated);
  EXPECT_EQ(recurring.row_id, inserted.row_id);
  EXPECT_EQ(value("SELECT severity FROM recall_notes"), "recurring");
  // The subquery sorts by role to give group_concat a fixed order: occurrence comes before origin.
  // c0 stems from prior_occurrences, c1 from source_commits.
  EXPECT_EQ(value("SELECT group_concat(commit_hash || ':' || role, ',') FROM (SELECT * FROM recall_note_commits ORDER BY role)"),
            "c0:occurrence,c1:origin");
  EXPECT_EQ(ingest(note_text("n", "landmine", "", "A retry storm.\n")).outcome, IngestOutcome::kUpdated);
  EXPECT_THAT(ids(search_recall_notes(database(), vault_id, "\"retry storm\"", 5)), ElementsAre("n"));
  // The replaced body must leave the full-text index too: its old word finds nothing, and the
  // single index row below shows that the entry was replaced, not added to.
  EXPECT_THAT(ids(search_recall_notes(database(), vault_id, "\"missing\"", 5)), ElementsAre());
  EXPECT_EQ(value("SELECT COUNT(*) FROM recall_notes_fts"), "1");
}

TEST_F(NoteIndexTest, LinksResolveWithinTheVault) {
  // Ingested first, so that its row exists by the time the source note's link to it is resolved.
  const IngestResult target = ingest(note_text("target", "pattern", "", ""), "notes/t.md");
  ingest(note_text("src", "pattern", "",
                   "[[target#h|shown]] [[meta:conventions#naming]] [[nowhere]]\n"),
         "notes/s.md");
  // The stored text keeps the heading and label, while the lookup uses the part before them:
  // "target#h|shown" resolves to target. The meta link and the unknown name both stay null and
  // differ in the is_meta flag.
  EXPECT_EQ(value("SELECT group_concat(dst_text || '=' || IFNULL(dst_note_id, 'NULL') || '/' || is_meta, ' ') "
                  "FROM (SELECT * FROM recall_note_links ORDER BY dst_text)"),
            "meta:conventions#naming=NULL/1 nowhere=NULL/0 target#h|shown=" + std::to_string(target.row_id) + "/0");
  EXPECT_THAT(ids(query_note_backlinks(database(), target.row_id)), ElementsAre("src"));
}

// Sets up seven notes that differ in severity, trust, date, status and paths, then reads them
// through the landmine list, the path lookup and the search.
TEST_F(NoteIndexTest, QueriesSkipArchivedNotesAndOrderLandmines) {
  ingest(note_text("recurring-low", "landmine", "severity: recurring\nsource_paths: [src/a.rs, src/b.rs]\n", ""),
         "notes/1.md");
  ingest("---\nid: high-old\ntype: landmine\ntrust: high\ndiscovered: 2024-01-01\nsource_paths: [src/a.rs]\n---\n",
         "notes/2.md");
  ingest(note_text("high-new", "landmine", "", ""), "notes/3.md");
  ingest("---\nid: qualified\ntype: landmine\ntrust: seeded:first-feature\ndiscovered: 2025-03-07\n---\n",
         "notes/4.md");
  ingest("---\nid: low\ntype: landmine\ntrust: low\ndiscovered: 2025-03-07\n---\n", "notes/5.md");
  ingest(note_text("archived", "landmine", "status: archived\nsource_paths: [src/a.rs]\n", ""), "notes/6.md");
  ingest(note_text("superseded", "pattern", "status: superseded\nsource_paths: ['src\\a.rs']\n", ""), "notes/7.md");
  // The first note's trust reads high, but recurring sorts first anyway.
  EXPECT_THAT(ids(query_vault_landmines(database(), vault_id, 10)),
              ElementsAre("recurring-low", "high-new", "high-old", "low", "qualified"));
  // The recurring note lists both requested paths but comes back once, and the archived note is
  // left out although it shares src/a.rs.
  EXPECT_THAT(ids(query_recall_notes_for_paths(database(), vault_id, {"src/a.rs", "src/b.rs"}, 10)),
              ElementsAre("recurring-low", "high-old"));
  // An empty path list matches nothing; it does not mean "no filter".
  EXPECT_THAT(ids(query_recall_notes_for_paths(database(), vault_id, {}, 10)), ElementsAre());
  EXPECT_THAT(ids(search_recall_notes(database(), vault_id, "\"superseded\"", 10)), ElementsAre("superseded"));
  // The search text is parsed as a full-text expression, so a stray operator is returned as an
  // error and not as zero hits.
  EXPECT_THAT(ids(search_recall_notes(database(), vault_id, "AND (", 10))[0], HasSubstr("error database error: "));
}

// Double quotes inside a term are removed before it is wrapped in new ones, so a"b becomes "ab". A
// term with nothing but a quote and blanks disappears, which is why four terms give three phrases.
TEST(FtsPhraseQueryTest, TermsBecomeDeQuotedPhrases) {
  EXPECT_EQ(fts_phrase_query({"retry", "\"back off\"", " \" ", "a\"b"}), "\"retry\" OR \"back off\" OR \"ab\"");
  EXPECT_EQ(fts_phrase_query({}), "");
}

// Runs the reindex over a changing folder. Row ids have to survive it, because recall_harvests
// refers to notes by row id.
TEST_F(NoteIndexTest, ReindexKeepsIdsAndStopsAtAnUnreadableFile) {
  write_text_file(vault() / "notes/landmines/a.md", note_text("a", "landmine", "", "first\n"));
  write_text_file(vault() / "notes/patterns/b.md", note_text("b", "pattern", "", "second\n"));
  write_text_file(vault() / "notes/patterns/gone.md", note_text("gone", "pattern", "", ""));
  write_text_file(vault() / "notes/modules/m.md", "no front matter\n");
  auto first = reindex_recall_vault(database(), vault_id, vault(), kIndexClock);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  // The file without front matter is indexed as well and is the one counted as a partial parse.
  EXPECT_EQ(first->notes_indexed, 4);
  EXPECT_EQ(first->partial_parses, 1);
  const std::string b_id = value("SELECT id FROM recall_notes WHERE note_id = 'b'");
  db.sql("INSERT INTO recall_harvests (project_path, commit_hash, occurred_at, note_id) VALUES "
         "('/p', 'c', '2026-01-01T00:00:00Z', " + b_id + ")");

  // gone is deleted, a changes.
  stdfs::remove(vault() / "notes/patterns/gone.md");
  write_text_file(vault() / "notes/landmines/a.md", note_text("a", "landmine", "", "changed\n"));
  auto second = reindex_recall_vault(database(), vault_id, vault(), kIndexClock);
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_EQ(second->notes_indexed, 3);
  EXPECT_EQ(second->partial_parses, 1);
  EXPECT_EQ(value("SELECT group_concat(note_id, ',') FROM (SELECT note_id FROM recall_notes ORDER BY note_id)"),
            "a,b,m");
  EXPECT_EQ(value("SELECT id FROM recall_notes WHERE note_id = 'b'"), b_id);
  // Deleting and inserting an unchanged note again could give it a new id and leave this harvest
  // pointing at the wrong row.
  EXPECT_EQ(value("SELECT note_id FROM recall_harvests"), b_id);
  EXPECT_EQ(value("SELECT COUNT(*) FROM recall_notes_fts"), "3");
  EXPECT_THAT(ids(search_recall_notes(database(), vault_id, "changed", 5)), ElementsAre("a"));
  EXPECT_NE(value("SELECT last_indexed_at FROM recall_vaults"), "NULL");

  // b cannot be read any more: the reindex fails naming it, after indexing
  // a (read before it), and b keeps its rows.
  write_text_file(vault() / "notes/patterns/b.md", "---\nid: b\n---\n\xff");
  write_text_file(vault() / "notes/landmines/a.md", note_text("a", "landmine", "", "again\n"));
  auto third = reindex_recall_vault(database(), vault_id, vault(), kIndexClock);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().display(),
            "io error: " + (vault() / "notes/patterns/b.md").string() + ": stream did not contain valid UTF-8");
  // The new text of a is searchable although the run failed, so a failed reindex can leave the
  // index partly updated.
  EXPECT_THAT(ids(search_recall_notes(database(), vault_id, "again", 5)), ElementsAre("a"));
  EXPECT_THAT(ids(search_recall_notes(database(), vault_id, "second", 5)), ElementsAre("b"));

  // With the notes folder gone the reindex still succeeds, with a count of zero, and clears the
  // remaining rows.
  stdfs::remove_all(vault() / "notes");
  EXPECT_EQ(reindex_recall_vault(database(), vault_id, vault(), kIndexClock)->notes_indexed, 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM recall_notes"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM recall_notes_fts"), "0");
}

// The full-text index does not merge inside the commits that write it; the
// steps that follow each write keep its segments few, and every note findable.
TEST_F(NoteIndexTest, FullTextSegmentsAreMergedAfterTheWrites) {
  // Separate ingests matter here: each one writes to the index on its own, which would pile up
  // segments if nothing merged them.
  for (int i = 0; i < 120; ++i) {
    const std::string id = "n" + std::to_string(i);
    ingest(note_text(id, "pattern", "", "word" + std::to_string(i) + " appears here.\n"), "notes/" + id + ".md");
  }
  EXPECT_EQ(value("SELECT v FROM recall_notes_fts_config WHERE k = 'automerge'"), "0");
  // Counts segments through the index's own bookkeeping table. An error text from value() would
  // make stoi throw and so fail the test.
  EXPECT_LE(std::stoi(value("SELECT count(DISTINCT segid) FROM recall_notes_fts_idx")), 12);
  for (int i : {0, 57, 119}) {
    const auto found = search_recall_notes(database(), vault_id, fts_phrase_query({"word" + std::to_string(i)}), 5);
    EXPECT_THAT(ids(found), ElementsAre("n" + std::to_string(i)));
  }
}

TEST_F(NoteIndexTest, TheLaterFileOfARepeatedIdWins) {
  write_text_file(vault() / "notes/a.md", note_text("same", "pattern", "", "from a\n"));
  write_text_file(vault() / "notes/b.md", note_text("same", "pattern", "", "from b\n"));
  // Both files are counted although they share one row, so notes_indexed can exceed the number of
  // stored notes.
  EXPECT_EQ(reindex_recall_vault(database(), vault_id, vault(), kIndexClock)->notes_indexed, 2);
  EXPECT_EQ(value("SELECT file_path FROM recall_notes"), "notes/b.md");
  EXPECT_EQ(value("SELECT body FROM recall_notes_fts"), "from b\n");
}

}  // namespace
}  // namespace qz::recall
