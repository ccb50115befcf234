/*
 * Harvests spec markdown into a decision note and checks the note's title, source paths, body and
 * tags. The harvest writes into the `.recall` vault of the given folder and answers with either a
 * written note id or a reason for skipping. Landmines already recorded in the same database are
 * linked when they share a source path with the spec.
 */
#include "documentation/spec_writer/spec_to_note.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recall/index/note_ingest.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"

namespace qz::documentation {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SpecToNoteTest : public ::testing::Test {
 protected:
  // Reads the note back from its vault file, so the tests compare what reached the disk. It is for
  // specs that must be written; one that is skipped has to call harvest_spec_to_note itself.
  recall::ParsedNote harvested(const std::string& filename, const std::string& content) {
    auto outcome = harvest_spec_to_note(*db.database(), dir.path().string(), filename, content);
    EXPECT_TRUE(outcome.has_value());
    const auto* written = std::get_if<recall::spec_to_note_outcome::Written>(&*outcome);
    EXPECT_NE(written, nullptr);
    return recall::read_vault_note(dir.path() / ".recall", "notes/decisions/" + written->note_id + ".md").value();
  }
  qz::testing::ScopedTempDir dir;
  qz::testing::SessionDatabase db;
};

TEST_F(SpecToNoteTest, SectionsGivePathsWhyAndApproach) {
  // The 600 characters under Why exceed the 500 that the note keeps before an ellipsis. In the
  // file list `-`, `*` and `12.` count as bullets but `1.2.` does not, so src/skip.ts is left out.
  const std::string spec =
      "# Billing\n\n## Why\n\n" + std::string(600, 'w') +
      "\n\n## Background\n\nignored\n\n## Section 4: Files\n\n- src/foo-bar.ts \u2014 rename\n"
      "12. `lib/db.rs` and more\n1.2. src/skip.ts\n* `src/foo-bar.ts`\n\n## Design\n\nSmall steps.\n";
  const auto note = harvested("billing.md", spec);
  EXPECT_EQ(note.title, "Billing");
  // The two backticked paths come first, in text order; the last entry is src/foo-bar.ts cut at
  // its hyphen.
  EXPECT_THAT(note.source_paths, ElementsAre("lib/db.rs", "src/foo-bar.ts", "src/foo"));
  EXPECT_THAT(note.body, HasSubstr("## Why\n\n" + std::string(500, 'w') + "\u2026\n\n## Approach\n\nSmall steps.\n"));
  EXPECT_THAT(note.tags, ElementsAre("spec", "seeded:rorarazivo"));
}

TEST_F(SpecToNoteTest, TitleFromTheNameAndLinkedLandmines) {
  recall::ParsedNote mine;
  mine.id = "retry-storm";
  mine.type = recall::NoteType::kLandmine;
  mine.title = "Retry storm";
  mine.source_paths = {"src/pay.ts"};
  mine.discovered = recall::utc_date(time::system_clock());
  mine.last_verified = mine.discovered;
  const auto vault = dir.path() / ".recall";
  std::filesystem::create_directories(vault);
  (void)recall::write_recall_note_file(vault, mine).value();
  // The vault row comes first because its id is needed to ingest the landmine.
  const auto vault_id = recall::open_recall_vault_row(*db.database(), dir.path().string(), vault.string(), false);
  ASSERT_TRUE(recall::ingest_recall_note(*db.database(), vault_id.value(), mine, "notes/landmines/retry-storm.md"));

  // The heading has no text, so the title comes from the file name, with `-` and `_` turned into
  // blanks; the id uses hyphens instead. With no file list, the path is taken from the sentence,
  // less its full stop.
  const auto note = harvested("my-new_feature.md", "#   \nTouches src/pay.ts.\n");
  EXPECT_EQ(note.id, "my-new-feature");
  EXPECT_EQ(note.title, "my new feature");
  EXPECT_THAT(note.source_paths, ElementsAre("src/pay.ts"));
  EXPECT_THAT(note.body, HasSubstr("## Related landmines\n\n- [[retry-storm]]\n"));

  // Neither the text nor a name made only of underscores yields a title. The skip is a successful
  // outcome, not an error.
  auto skipped = harvest_spec_to_note(*db.database(), dir.path().string(), "___.md", "no heading");
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(recall::debug_form(*skipped), R"(Skipped { reason: "spec lacks a # heading" })");
}

}  // namespace
}  // namespace qz::documentation
