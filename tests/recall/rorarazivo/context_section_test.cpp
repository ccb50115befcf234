/*
 * Checks how vault notes become a Markdown section appended to a context text. The fixture writes
 * a note file and its index rows together; the section builder then picks notes by source path,
 * follows links into the meta-vault, orders the entries and trims them to a size budget. The tests
 * compare the resulting text literally and also cover a project without a vault folder and the cap
 * on path lookups.
 */
#include "recall/rorarazivo/context_section.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "recall/index/note_ingest.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::recall {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ContextSectionTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string project() const { return dir.path().string(); }
  [[nodiscard]] std::filesystem::path vault() const { return dir.path() / ".recall"; }

  // A note file and its index rows in the project's vault (or the given one).
  void add_note(std::string id, NoteType type, TrustLevel trust, std::string title, std::string body,
                std::vector<std::string> paths, std::optional<std::int64_t> vault_id = std::nullopt,
                std::optional<std::filesystem::path> folder = std::nullopt) {
    ParsedNote note;
    note.id = std::move(id);
    note.type = type;
    note.trust = trust;
    note.title = std::move(title);
    note.body = std::move(body);
    note.source_paths = std::move(paths);
    note.discovered = utc_date(time::system_clock());
    note.last_verified = note.discovered;
    const auto root = folder.value_or(vault());
    // Writing comes first because the writer decides the file's folder and name; the index then
    // needs that path relative to the same root.
    const auto written = write_recall_note_file(root, note).value();
    // The argument of value_or is evaluated even when an id is given, so adding a meta-vault note
    // also opens the project's own row. Repeated opens are expected to yield the same vault.
    const auto id_of_vault =
        vault_id.value_or(open_recall_vault_row(*db.database(), project(), vault(), false).value());
    // A failed ASSERT leaves just this helper; the calling test is marked as failed but carries
    // on.
    ASSERT_TRUE(ingest_recall_note(*db.database(), id_of_vault, note, written.lexically_relative(root).string()));
  }

  qz::testing::ScopedTempDir dir;
  qz::testing::SessionDatabase db;
};

// Reading must not register a vault for a project that has no vault folder. Once the folder
// exists, the same call adds the section and registers the vault itself, as the last check shows.
TEST_F(ContextSectionTest, NoVaultFolderLeavesTheTextAndRegistersNothing) {
  EXPECT_EQ(append_recall_context_section(*db.database(), project(), "ctx", {"src/a.ts"}).value(), "ctx");
  EXPECT_EQ(find_recall_vault_id(*db.database(), project(), false).value(), std::nullopt);
  EXPECT_EQ(recall_notes_for_paths(*db.database(), project(), {"src/a.ts"}).value().size(), 0U);

  std::filesystem::create_directories(vault());
  qz::testing::write_text_file(vault() / "MANIFEST.md", "Manifest.\n \n");
  const std::string section = "## Dozuvi Context (from Dozuvi)\n\n### MANIFEST.md\n\nManifest.\n\n";
  // The separator is topped up to one blank line: "ctx\n" gains one newline and "ctx\n\n" gains
  // none. An empty text still gets both.
  EXPECT_EQ(append_recall_context_section(*db.database(), project(), "ctx\n", {}).value(), "ctx\n\n" + section);
  EXPECT_EQ(append_recall_context_section(*db.database(), project(), "ctx\n\n", {}).value(), "ctx\n\n" + section);
  EXPECT_EQ(append_recall_context_section(*db.database(), project(), "", {}).value(), "\n\n" + section);
  EXPECT_NE(find_recall_vault_id(*db.database(), project(), false).value(), std::nullopt);
}

// The titles run against the expected order and the landmine has low trust, so sorting by title or
// trust would fail. The result agrees with the weights by type: landmine 5, decision 3, pattern 2,
// linked meta note 1.
TEST_F(ContextSectionTest, OrderTrimmingAndMetaLinks) {
  std::filesystem::create_directories(vault());
  // The body is longer than 400 characters, so the entry must be cut there and end in an ellipsis.
  add_note("mine", NoteType::kLandmine, TrustLevel::kLow, "Zebra mine", std::string(500, 'm') + "\nend", {"src/a.ts"});
  add_note("decision", NoteType::kDecision, TrustLevel::kHigh, "Beta decision", "Chosen.", {"src/a.ts"});
  add_note("pattern-b", NoteType::kPattern, TrustLevel::kMedium, "Alpha pattern", "Pattern.", {"src/a.ts"});
  add_note("other", NoteType::kModule, TrustLevel::kLow, "Low module", "Module.", {"src/a.ts"});

  // The meta-vault is registered by hand: nothing else makes one.
  qz::testing::ScopedTempDir meta;
  db.sql("INSERT INTO recall_vaults (project_path, vault_path, is_meta, created_at) VALUES ('/meta', '" +
         meta.path().string() + "', 1, '2026-01-01T00:00:00+00:00')");
  const auto meta_id = find_recall_vault_id(*db.database(), "/meta", true).value().value();
  // Its source path is not among the requested ones, so this note can enter the section through
  // the decision's link alone. Its entry repeats the title where the others show their body.
  add_note("shared-db", NoteType::kDbTable, TrustLevel::kMedium, "Shared table", "Shared.", {"db/x.sql"}, meta_id,
           meta.path());
  db.sql(
      "INSERT INTO recall_note_links (src_note_id, dst_text, is_meta) SELECT id, '[[meta:shared-db]]', 1 FROM "
      "recall_notes WHERE note_id = 'decision'");
  // A link to a note the meta-vault does not hold must neither fail the build nor leave an entry.
  db.sql(
      "INSERT INTO recall_note_links (src_note_id, dst_text, is_meta) SELECT id, '[[meta:gone]]', 1 FROM "
      "recall_notes WHERE note_id = 'decision'");

  // Trimming happens before duplicates are dropped, so the padded path and the plain one collapse
  // into one, and blank entries vanish.
  const auto paths = dedupe_context_paths({" src/a.ts", "src/a.ts", "", "  "});
  EXPECT_EQ(paths, std::vector<std::string>{"src/a.ts"});
  const std::string whole = build_recall_context_section(*db.database(), project(), paths, 100'000).value();
  EXPECT_EQ(whole,
            "## Dozuvi Context (from Dozuvi)\n\n"
            "- [landmine: Zebra mine] (trust: low, source: notes/landmines/mine.md)\n  " +
                std::string(400, 'm') +
                "\u2026\n"
                "- [decision: Beta decision] (trust: high, source: notes/decisions/decision.md)\n  Chosen.\n"
                "- [pattern: Alpha pattern] (trust: medium, source: notes/patterns/pattern-b.md)\n  Pattern.\n"
                "- [db-table: Shared table] (trust: medium, source: notes/db-tables/shared-db.md (meta-vault))\n"
                "  Shared table\n"
                "- [module: Low module] (trust: low, source: notes/modules/other.md)\n  Module.\n");

  // Over budget the weakest entries go first; the landmine always stays.
  const std::string trimmed = build_recall_context_section(*db.database(), project(), paths, 700).value();
  // The landmine's shortened body alone takes 400 of the 700 allowed, which leaves no room for the
  // two lowest entries.
  EXPECT_THAT(trimmed, Not(HasSubstr("Low module")));
  EXPECT_THAT(trimmed, Not(HasSubstr("Shared table")));
  EXPECT_THAT(trimmed, HasSubstr("Beta decision"));
  // A budget of 10 is smaller than the heading, so the limit is not a hard cap: the landmine is
  // kept regardless.
  const std::string tiny = build_recall_context_section(*db.database(), project(), paths, 10).value();
  EXPECT_THAT(tiny, HasSubstr("Zebra mine"));
  EXPECT_THAT(tiny, Not(HasSubstr("Beta decision")));
}

TEST_F(ContextSectionTest, NotesForPathsAnswersAtMost25) {
  std::filesystem::create_directories(vault());
  for (int i = 0; i < 30; ++i) {
    add_note("n" + std::to_string(i), NoteType::kPattern, TrustLevel::kMedium, "Note " + std::to_string(i), "B.",
             {"src/a.ts"});
  }
  EXPECT_EQ(recall_notes_for_paths(*db.database(), project(), {"src/a.ts"}).value().size(), 25U);
  // This lookup compares paths as given, without trimming; callers have to clean them first, as
  // dedupe_context_paths does.
  EXPECT_EQ(recall_notes_for_paths(*db.database(), project(), {" src/a.ts"}).value().size(), 0U);
}

}  // namespace
}  // namespace qz::recall
