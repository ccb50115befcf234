/*
 * Runs the gathering step against a session database and a temporary vault folder, and checks
 * which notes come back and for what reason. Notes are ingested straight into the database under
 * the fixture's vault row, while the manifest and journals are read from files in the folder, so a
 * test can fill one source and leave the other empty. A manual clock fixes the day from which
 * journal files are picked.
 */
#include "recall/enricher/note_gathering.hpp"

#include <gtest/gtest.h>

#include "recall/index/note_ingest.hpp"
#include "recall/vault/vault_rows.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::recall {
namespace {

using qz::testing::write_text_file;

// 01:00 UTC on 2 January 2026, so today's journal is 2026-01-02.md and yesterday's is
// 2026-01-01.md.
const time::ManualClock kGatherClock(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2) + std::chrono::hours(1));

class NoteGatheringTest : public ::testing::Test {
 protected:
  NoteGatheringTest() { vault_id = *open_recall_vault_row(*db.database(), "/p", vault.path().string(), false); }
  void note(std::string_view id, std::string_view type, std::string_view title, std::string_view extra,
            std::string_view body = "") {
    // The closing --- follows extra directly, so a non-empty extra must end with a line break.
    const std::string text = "---\nid: " + std::string(id) + "\ntype: " + std::string(type) +
                             "\ntrust: high\ndiscovered: 2025-03-07\n" + std::string(extra) + "---\n# " +
                             std::string(title) + "\n\n" + std::string(body);
    ASSERT_TRUE(ingest_recall_note(*db.database(), vault_id, parse_note(text, "x"), std::string(id) + ".md").has_value());
  }
  std::vector<std::string> reasons(const GatheredNotes& gathered) {
    std::vector<std::string> shown;
    for (const auto& c : gathered.candidates) {
      shown.push_back(c.note_key + ":" + std::to_string(c.reason_rank) + ":" + c.reason_detail);
    }
    return shown;
  }

  qz::testing::SessionDatabase db;
  qz::testing::ScopedTempDir vault;
  std::int64_t vault_id = 0;
};

TEST_F(NoteGatheringTest, OneCandidatePerNoteUnderItsStrongestReason) {
  note("mine", "landmine", "Retry storm", "source_paths: [src/a.rs]\n");
  note("pattern", "pattern", "Backoff helper", "source_paths: [src/b.rs]\n", "jitter everywhere\n");
  note("linker", "decision", "Why jitter", "", "see [[pattern]]\n");
  note("other-mine", "landmine", "Zombie sockets", "");
  note("archived", "landmine", "Old", "status: archived\nsource_paths: [src/a.rs]\n");

  // The body of "pattern" also holds the term jitter, yet the note is listed once, by its path at
  // rank 2. The archived landmine on src/a.rs is left out. The last term is just quotes and a
  // space, and must not make the search fail.
  PromptSignals signals{.paths = {"src/b.rs", "src/a.rs"}, .identifiers = {"Jitter"}, .terms = {"jitter", "\" \""}};
  auto gathered = gather_recall_candidates(*db.database(), vault_id, vault.path(), signals, kGatherClock);
  ASSERT_TRUE(gathered.has_value()) << gathered.error().display();
  EXPECT_EQ(reasons(*gathered),
            (std::vector<std::string>{"mine:0:src/b.rs", "other-mine:1:always-on landmine", "pattern:2:src/b.rs",
                                      "linker:3:Jitter"}));
  EXPECT_EQ(gathered->manifest, std::nullopt);
  EXPECT_EQ(gathered->journal, std::nullopt);

  auto tags = list_vault_tags(*db.database(), vault_id);
  EXPECT_TRUE(tags.has_value() && tags->empty());
}

TEST_F(NoteGatheringTest, ManifestAndTheTwoRecentJournals) {
  write_text_file(vault.path() / "MANIFEST.md", "# M\n");
  write_text_file(vault.path() / "journal/2026-01-01.md", "- y\n");
  write_text_file(vault.path() / "journal/2025-12-31.md", "- older\n");
  // The 2025-12-31 file is two days old on this clock and stays out; the missing file for today is
  // no error.
  auto gathered = gather_recall_candidates(*db.database(), vault_id, vault.path(), PromptSignals{}, kGatherClock);
  ASSERT_TRUE(gathered.has_value());
  EXPECT_TRUE(gathered->candidates.empty());
  EXPECT_EQ(gathered->manifest, "# M\n");
  // The leading line break belongs to yesterday's section and is there even when that section
  // stands alone.
  EXPECT_EQ(gathered->journal, "\n## Journal — yesterday\n\n- y\n\n");
  write_text_file(vault.path() / "journal/2026-01-02.md", "- t\n");
  EXPECT_EQ(gather_recall_candidates(*db.database(), vault_id, vault.path(), PromptSignals{}, kGatherClock)->journal,
            "## Journal — today\n\n- t\n\n\n## Journal — yesterday\n\n- y\n\n");
}

}  // namespace
}  // namespace qz::recall
