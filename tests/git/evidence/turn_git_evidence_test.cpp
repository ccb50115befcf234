#include "git/evidence/turn_git_evidence.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

}  // namespace

void PrintTo(const TurnFileStat& stat, std::ostream* out) {
  *out << stat.status << " " << stat.path << " +" << stat.added << " -" << stat.removed;
}

namespace {

constexpr std::string_view kCleanText = "Verified changed files:\n\nVerified diff:\n";

// The file list stops at the first path whose line would pass 7,904 bytes,
// then names how many were left out.
TEST(TurnEvidenceText, FileListBound) {
  const std::string heading = "Verified changed files:\n";
  // Lines of exactly 100 bytes ("- " + 97 bytes + "\n").
  std::vector<std::string> files;
  for (int i = 0; i < 5'000; ++i) files.push_back(fmt::format("{:0>97}", i));
  const auto text = compose_turn_evidence_text(files, "");
  const std::size_t fitting = (kEvidenceListBound - heading.size()) / 100;
  const auto list_end = heading.size() + fitting * 100;
  EXPECT_LE(list_end, kEvidenceListBound);
  EXPECT_EQ(text.substr(list_end),
            fmt::format("- \u2026 and {} more files (5000 changed in total)\n\nVerified diff:\n", 5'000 - fitting));

  // A list that ends exactly on the bound is complete.
  std::vector<std::string> exact(fitting, std::string(97, 'a'));
  exact.push_back(std::string(kEvidenceListBound - heading.size() - fitting * 100 - 3, 'b'));
  const auto full = compose_turn_evidence_text(exact, "");
  EXPECT_EQ(full.size(), kEvidenceListBound + std::string_view("\nVerified diff:\n").size());
  EXPECT_THAT(full, ::testing::Not(HasSubstr("more files")));
}

// The whole text stays within 32,000 bytes before the note, never splitting
// a character; a diff that fits has no note.
TEST(TurnEvidenceText, DiffExcerptBound) {
  const std::string diff(100'000, 'x');
  const auto cut = compose_turn_evidence_text({"a.txt"}, diff);
  const std::string head = "Verified changed files:\n- a.txt\n\nVerified diff:\n";
  const std::string note =
      fmt::format("\n[diff evidence truncated: {} of 100000 bytes shown]", kEvidenceTotalBound - head.size());
  ASSERT_TRUE(cut.ends_with(note)) << cut.substr(cut.size() - 80);
  EXPECT_EQ(cut.size() - note.size(), kEvidenceTotalBound);

  // "é" (2 bytes) straddling the bound stays whole, outside the text.
  std::string straddling(kEvidenceTotalBound - kCleanText.size() - 1, 'y');
  straddling += "\xc3\xa9";
  const auto kept = compose_turn_evidence_text({}, straddling);
  EXPECT_THAT(kept, EndsWith(fmt::format("[diff evidence truncated: {} of {} bytes shown]", straddling.size() - 2,
                                         straddling.size())));

  const auto whole = compose_turn_evidence_text({}, "+a\n");
  EXPECT_EQ(whole, std::string(kCleanText) + "+a\n");
}

TEST(TurnEvidenceTests, CountsAddedTestDeclarations) {
  const struct {
    std::string_view line;
    std::uint32_t tests;
  } cases[] = {
      {"+    #[test]", 1},          {"+#[tokio::test]", 1},   {"+#[test(should_panic)]", 1},
      {"+  it('works', () => {", 1}, {"+test.each([1])(", 1}, {"+  test(\"x\")", 1},
      {"+fn it_works() {", 0},      {"+++ b/src/test.rs", 0}, {"-  it('gone')", 0},
      {"+ latest(x)", 0},           {"+my_test(x)", 0},       {" it('context')", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(count_added_test_lines(c.line), c.tests);
  }
  EXPECT_EQ(count_added_test_lines("+    #[test]\n+it('works', x)\n+test.each(y)\n+fn it_works()\n+++ b/x\n"), 3u);
}

TEST(TurnEvidence, FolderOutsideARepositoryGivesTheEmptyRecord) {
  testing::ScopedTempDir dir;
  const auto evidence = capture_turn_git_evidence(dir.path(), std::nullopt);
  EXPECT_FALSE(evidence.verified);
  EXPECT_TRUE(evidence.evidence_text.empty());
  EXPECT_TRUE(evidence.base.empty());
  EXPECT_FALSE(evidence.head_tree_matches_snapshot);
}

class TurnEvidenceRepo : public ::testing::TestWithParam<std::string> {};

// Without commits every file of the snapshot is new against the empty tree,
// and the live index is left as it was.
TEST_P(TurnEvidenceRepo, WithoutCommitsComparesWithTheEmptyTree) {
  GitRepo repo(GetParam());
  repo.write("a.txt", "one\ntwo\n");
  repo.write("src/b.txt", "three\n");
  const auto evidence = capture_turn_git_evidence(repo.path(), std::nullopt);
  ASSERT_TRUE(evidence.verified);
  EXPECT_EQ(evidence.base.size(), GetParam() == "sha1" ? 40u : 64u);
  EXPECT_THAT(evidence.changed_files, ElementsAre("a.txt", "src/b.txt"));
  EXPECT_EQ(evidence.lines_added, 3u);
  EXPECT_FALSE(evidence.head_tree_matches_snapshot);
  EXPECT_THAT(evidence.files, ElementsAre(TurnFileStat{"a.txt", "A", 2, 0}, TurnFileStat{"src/b.txt", "A", 1, 0}));
  EXPECT_EQ(std::system(("cd " + testing::shell_quote(repo.path().string()) +
                         " && test -z \"$(git ls-files --cached)\"").c_str()),
            0);
}

TEST_P(TurnEvidenceRepo, CleanRepositoryMatchesHead) {
  GitRepo repo(GetParam());
  repo.commit_file("a.txt", "one\n", "first");
  const auto evidence = capture_turn_git_evidence(repo.path(), std::nullopt);
  ASSERT_TRUE(evidence.verified);
  // HEAD's tree by its id, which a clean snapshot equals.
  EXPECT_EQ(evidence.base, evidence.snapshot_tree);
  EXPECT_TRUE(evidence.changed_files.empty());
  EXPECT_EQ(evidence.evidence_text, kCleanText);
  EXPECT_TRUE(evidence.head_tree_matches_snapshot);
  EXPECT_EQ(evidence.branch, "main");
  EXPECT_EQ(evidence.last_subject, "first");
  EXPECT_THAT(evidence.head_commit_files, ElementsAre("a.txt"));
}

// A rename keeps its new path with the rename's counts; a binary file
// counts nothing; a caller base that is gone falls back to HEAD's tree (by
// its id, never the name HEAD, which moves on), one that exists is used.
TEST_P(TurnEvidenceRepo, RenameBinaryAndBases) {
  GitRepo repo(GetParam());
  repo.commit_file("src/old/lib.rs", "a\nb\nc\nd\ne\nf\ng\nh\n", "first");
  const auto first_tree = [&] {
    const auto evidence = capture_turn_git_evidence(repo.path(), std::nullopt);
    return evidence.snapshot_tree;
  }();
  std::filesystem::remove(repo.path() / "src/old/lib.rs");
  repo.write("src/new/lib.rs", "a\nb\nc\nd\ne\nf\ng\nh\nx\ny\nz\n");
  repo.write("image.bin", std::string("\0\1\2\3", 4));
  repo.write("über.txt", "u\n");

  auto evidence = capture_turn_git_evidence(repo.path(), std::string("0000000000000000000000000000000000000000"));
  ASSERT_TRUE(evidence.verified);
  EXPECT_EQ(evidence.base, first_tree);
  EXPECT_THAT(evidence.files, ElementsAre(TurnFileStat{"image.bin", "A", 0, 0}, TurnFileStat{"src/new/lib.rs", "R", 3, 0},
                                          TurnFileStat{"über.txt", "A", 1, 0}));
  EXPECT_EQ(evidence.lines_added, 4u);
  EXPECT_THAT(evidence.evidence_text, HasSubstr("- über.txt\n"));

  const auto second_tree = evidence.snapshot_tree;
  evidence = capture_turn_git_evidence(repo.path(), second_tree);
  EXPECT_EQ(evidence.base, second_tree);
  EXPECT_TRUE(evidence.verified);
  // An option-like base is no tree and is never read as an option.
  evidence = capture_turn_git_evidence(repo.path(), std::string("--output=x"));
  EXPECT_EQ(evidence.base, first_tree);
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "x"));
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, TurnEvidenceRepo, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
