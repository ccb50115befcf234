/*
 * Covers the sources that seeding draws on, apart from the run itself: commit history, the
 * project's memory and rule files, and the texts built from them. Commit signals are checked on
 * made-up commits for the limits and on a real repository for the reading of git output. The
 * import test lays out a project folder, imports it and reads the notes back from the vault. The
 * last test pins the model message, the fallback manifest and the removal of code fences.
 */
#include "recall/seed/git_seed_signals.hpp"

#include <gtest/gtest.h>

#include "recall/seed/memory_import.hpp"
#include "recall/seed/seed_manifest.hpp"
#include "recall/vault/vault_files.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::recall {
namespace {

namespace stdfs = std::filesystem;
using qz::testing::read_text_file;
using qz::testing::write_text_file;

// Case does not matter, but position and punctuation do: "fix" needs something like a colon or a
// scope after it, while a bare "Revert" counts. A fix word later in the subject does not.
TEST(SeedSignalsTest, FixSubjects) {
  const std::pair<std::string_view, bool> cases[] = {
      {"Fix: crash", true},   {"fix(io): x", true}, {"HOTFIX: now", true}, {"Revert", true},
      {"reverted it", true},  {"bug(ui)", true},    {"bugfix: y", true},   {"Bugfix(x) y", false},
      {"fixes", false},       {"fix", false},       {"Add fix: z", false},
  };
  for (const auto& [subject, fix] : cases) EXPECT_EQ(is_fix_commit_subject(subject), fix) << subject;
}

TEST(SeedSignalsTest, PairsSkipWideCommitsAndHotspotsNeedHotFiles) {
  const auto files = [](int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("f" + std::to_string(100 + i));
    return names;
  };
  GitSeedLimits limits;
  // Lowered to 1 so that pairs from a single commit are counted.
  limits.cochange_minimum = 1;
  EXPECT_EQ(count_seed_signals({{"wide", files(31)}}, limits).cochange_pairs.size(), 0U);
  // 30 files is the widest commit still used and gives 30 × 29 / 2 = 435 pairs; one more file and
  // the commit contributes none.
  EXPECT_EQ(count_seed_signals({{"wide", files(30)}}, limits).cochange_pairs.size(), 435U);

  // 26 files touched 4 times push a 3-times file with 3 fixes out of the hot list.
  std::vector<SeedCommit> commits;
  for (int i = 0; i < 4; ++i) commits.push_back({"change", files(26)});
  for (int i = 0; i < 3; ++i) commits.push_back({"fix: again", {"rare"}});
  const GitSeedSignals signals = count_seed_signals(commits, GitSeedLimits{});
  EXPECT_EQ(signals.hot_files.size(), 25U);
  // The hot list holds 25 files and is filled by those with 4 changes, so "rare" is no hotspot
  // despite its 3 fixes.
  EXPECT_EQ(signals.bugfix_hotspots.size(), 0U);
}

// Names with blanks and non-ASCII letters come through as they are.
TEST(SeedSignalsTest, ReadsARealHistory) {
  qz::testing::GitRepo repo;
  repo.commit_file("dir é/a b.txt", "1", "Fix: first");
  repo.commit_file("dir é/a b.txt", "2", "revert: second");
  repo.commit_file("dir é/a b.txt", "3", "third");
  // A commit without files must not upset the reading of the log.
  repo.git("commit -q --allow-empty -m empty");
  auto signals = collect_git_seed_signals(repo.path());
  ASSERT_TRUE(signals.has_value()) << signals.error().display();
  ASSERT_EQ(signals->bugfix_hotspots.size(), 1U);
  EXPECT_EQ(signals->bugfix_hotspots[0].path, "dir é/a b.txt");
  EXPECT_EQ(signals->bugfix_hotspots[0].count, 2U);
  // The third commit counts as a change but not as a fix, hence 3 here and 2 above.
  EXPECT_EQ(signals->hot_files[0].count, 3U);

  qz::testing::ScopedTempDir plain;
  // A folder without a repository yields empty signals, not an error.
  EXPECT_TRUE(collect_git_seed_signals(plain.path())->hot_files.empty());
}

TEST(MemoryImportTest, NotesAndRuleSectionsFromTheProject) {
  qz::testing::ScopedTempDir project;
  const stdfs::path vault = project.path() / ".recall";
  stdfs::create_directory(vault);
  write_text_file(project.path() / ".claude/memory/team-notes.md", "plain\ntext\n");
  // Covers the clean-up in one file: blanks around the heading, empty lines before the body, a
  // CRLF line end and a missing final newline.
  write_text_file(project.path() / ".claude/memory/deploy.md", "#   Deploy flow  \n\n\nstep one\r\nstep two");
  write_text_file(project.path() / ".claude/memory/NOTES.MD", "# skipped");
  write_text_file(project.path() / ".claude/memory/bare-heading.md", " # \t\nunder it\n");
  write_text_file(project.path() / "docs/adr/0001-use-postgres.md", "# Use Postgres\nbecause\n");
  qz::testing::ScopedTempDir outside;
  write_text_file(outside.path() / "secret.md", "# Secret");
  // A symlink that leads out of the project must not bring that file's text into the vault; the
  // check for linked.md below relies on it.
  stdfs::create_symlink(outside.path() / "secret.md", project.path() / ".claude/memory/linked.md");
  // A heading indented with white space of any kind (an ideographic space,
  // two blanks) opens or ends a section; the no-break space at the end goes
  // with the trailing white space.
  write_text_file(project.path() / "README.md", "# Readme\n## Setup\nnpm i\n\u3000## Rules\nkeep it small\u00a0\n");
  write_text_file(project.path() / "CLAUDE.md",
                  "intro\n## Critical Rules\nnever push\n### Details\nreally\n##nothing\n\n  ## Indented\n## Setup\n"
                  "later\n");

  auto imported = ingest_existing_project_memory(project.path(), vault);
  ASSERT_TRUE(imported.has_value()) << imported.error().display();
  // Counts team-notes, deploy and bare-heading; the upper-case extension and the symlink are
  // passed over.
  EXPECT_EQ(imported->memory_notes, 3);
  EXPECT_EQ(imported->decision_notes, 1);
  // The section keeps "### Details" and "##nothing", which has no blank after its hashes, and ends
  // at the indented second-level heading. Setup sections are not picked up.
  EXPECT_EQ(imported->conventions,
            "--- from README.md ---\n\n\u3000## Rules\nkeep it small\n\n"
            "--- from CLAUDE.md ---\n\n## Critical Rules\nnever push\n### Details\nreally\n##nothing\n\n");
  const auto team = read_vault_note(vault, "notes/modules/team-notes.md");
  // Without a heading the title comes from the file name, with the hyphen turned into a blank.
  EXPECT_EQ(team->title, "team notes");
  EXPECT_EQ(team->body, "plain\ntext\n");
  const auto deploy = read_vault_note(vault, "notes/modules/deploy.md");
  EXPECT_EQ(deploy->title, "Deploy flow");
  EXPECT_EQ(deploy->body, "step one\nstep two\n");
  const auto bare = read_vault_note(vault, "notes/modules/bare-heading.md");
  ASSERT_TRUE(bare.has_value());
  // A heading with no text still counts as the heading, so the title is empty and does not fall
  // back to the file name.
  EXPECT_EQ(bare->title, "");
  EXPECT_EQ(bare->body, "under it\n");
  const auto adr = read_vault_note(vault, "notes/decisions/0001-use-postgres.md");
  EXPECT_EQ(adr->tags, (std::vector<std::string>{"seeded:adr", "seed", "adr"}));
  EXPECT_EQ(adr->trust_text, "seeded:adr");
  EXPECT_FALSE(stdfs::exists(vault / "notes/modules/linked.md"));

  // Nothing new the second time.
  EXPECT_EQ(ingest_existing_project_memory(project.path(), vault)->memory_notes, 0);

  // The limit is 2000 characters, not bytes: 1999 plus one é fit, the second é is cut, and no
  // letter is split in half.
  write_text_file(project.path() / "package.json", std::string(1999, 'x') + "éé");
  EXPECT_EQ(read_project_manifest_files(project.path()),
            "--- package.json (lang: node) ---\n" + std::string(1999, 'x') + "é\n");
}

TEST(SeedManifestTest, MessageFencesAndTemplate) {
  const SeedContent landmines{.conventions = "", .manifest_files = "", .landmine_titles = {"a", "b", "c"}};
  // Empty parts leave out their headings too, both in the message and in the template.
  EXPECT_EQ(build_seed_user_message(landmines), "## Seeded landmines\n\n- a\n- b\n- c\n");
  EXPECT_EQ(render_fallback_manifest(landmines),
            "# Project manifest\n\n_Auto-seeded by Dozuvi (LLM unavailable, deterministic fallback). Edit by hand to "
            "refine; the Harvester will pick up edits on the next reindex._\n\n## Landmines\n\n- a\n- b\n- c\n");
  // Pins the prompt's length alone, so an edit that changes its size has to update this number.
  EXPECT_EQ(seed_manifest_system_prompt().size(), 564U);
  const std::pair<std::string_view, std::string_view> fences[] = {
      {"```markdown\n# M\nline\n```\n", "# M\nline"},
      {"  ```md\nx\n```", "x"},
      {"```\ny\n```", "y"},
      {"  plain  ", "plain"},
  };
  // The fence may carry a language word or none, and surrounding white space goes as well; a reply
  // without a fence is just trimmed.
  for (const auto& [reply, cleaned] : fences) EXPECT_EQ(strip_manifest_fences(reply), cleaned);
}

}  // namespace
}  // namespace qz::recall
