/*
 * Checks the capture of a workspace against an expected HEAD: a binary-capable diff of tracked
 * files plus a list of untracked paths with their blob ids. The caller passes the HEAD it believes
 * in, and any other value is refused as stale. The helper head_of uses that refusal to learn the
 * real id, and the tests then capture with it.
 */
#include "git/evidence/team_verifier_snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::HasError;
using testing::IsOk;
using ::testing::ElementsAre;
using ::testing::Pair;

// Captures with a base that can't be an object id, so the call must fail, then takes the text
// after the last space. From "expected HEAD probe, found 12ab" it returns "12ab". The repository
// needs a commit first, or there is no HEAD to name.
std::string head_of(const GitRepo& repo) {
  const auto snapshot = capture_team_verifier_workspace(repo.path(), "probe");
  // The stale-base message names the actual HEAD after "found ".
  const auto& text = snapshot.error();
  return text.substr(text.rfind(' ') + 1);
}

class VerifierSnapshot : public ::testing::TestWithParam<std::string> {};

// Two captures of an unchanged tree are equal byte for byte; untracked files
// (empty ones and ones in subfolders too) carry their blob ids; nothing is
// staged.
TEST_P(VerifierSnapshot, CapturesDiffAndUntrackedBlobs) {
  GitRepo repo(GetParam());
  // The zero byte makes git treat the file as binary, so the later edit needs a binary patch. The
  // explicit length keeps that byte in the string.
  repo.commit_file("img.bin", std::string("\0\1\2", 3), "base");
  const auto head = head_of(repo);

  auto clean = capture_team_verifier_workspace(repo.path(), head);
  ASSERT_THAT(clean, IsOk());
  EXPECT_TRUE(clean->diff.empty());
  EXPECT_TRUE(clean->untracked.empty());

  repo.write("img.bin", std::string("\0\1\2\3", 4));
  repo.write("empty.txt", "");
  repo.write("sub/dir/n.txt", "n\n");
  auto first = capture_team_verifier_workspace(repo.path(), head);
  ASSERT_THAT(first, IsOk());
  EXPECT_THAT(first->diff, ::testing::HasSubstr("GIT binary patch"));
  // The id of an empty blob is fixed for each hash format, so it can be written out here.
  const std::string empty_blob = GetParam() == "sha1"
                                     ? "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"
                                     : "473a0f4c3be8a93681a267e3b1e9a7dcda1185436fe141f7749120a303721813";
  // Two entries, not three: img.bin is tracked, so its change belongs to the diff.
  ASSERT_EQ(first->untracked.size(), 2u);
  EXPECT_THAT(first->untracked[0], Pair("empty.txt", empty_blob));
  EXPECT_EQ(first->untracked[1].first, "sub/dir/n.txt");
  auto second = capture_team_verifier_workspace(repo.path(), head);
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(*first, *second);
  // The shell exits with 0 only when git names no staged path, so the captures added nothing to
  // the index.
  EXPECT_EQ(std::system(("cd " + testing::shell_quote(repo.path().string()) +
                         " && test -z \"$(git diff --cached --name-only)\"").c_str()),
            0);
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, VerifierSnapshot, ::testing::Values("sha1", "sha256"));

TEST(VerifierSnapshotRefusals, StaleBaseAndUnsafePaths) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  const auto head = head_of(repo);
  EXPECT_THAT(capture_team_verifier_workspace(repo.path(), "0123"),
              HasError("Team verifier base is stale: expected HEAD 0123, found " + head));
  testing::ScopedTempDir outside;
  EXPECT_THAT(capture_team_verifier_workspace(outside.path(), head), HasError("Team verifier could not inspect HEAD"));

  // The byte 0xff never occurs in valid UTF-8. One such name refuses the whole capture; the path
  // is not skipped or rewritten.
  repo.write(std::string("bad\xff") + ".txt", "x");
  EXPECT_THAT(capture_team_verifier_workspace(repo.path(), head),
              HasError("Team verifier found a non-UTF-8 untracked path; refusing an unsafe cache key"));
}

}  // namespace
}  // namespace qz::git
