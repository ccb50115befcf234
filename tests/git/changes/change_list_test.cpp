/*
 * Checks how the state of a repository is turned into a list of changed files, counts and a proof
 * made of three ids. The first tests feed the parser and the rename expansion by hand, and others
 * pin the JSON forms. The parameterized tests then build real repositories in both object formats
 * and compare what is read with the git commands just run. Several of them read the state, change
 * one thing and read again, so the order of their steps is part of the check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "git/changes/change_list.hpp"
#include "git/changes/rename_sources.hpp"
#include "git/changes/state_proof.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using namespace std::string_literals;
using testing::GitRepo;
using testing::IsOk;
using Kind = GitChangeKind;

}  // namespace

// GoogleTest finds this through the namespace of the argument's type, so it has to stand in
// qz::git itself. Inside the unnamed namespace that lookup would miss it, which is why that
// namespace is closed above and opened again below.
void PrintTo(const GitChangeEntry& entry, std::ostream* out) { *out << json::encode_text(entry); }

namespace {

// A side without a change is nullopt, so a file staged and then edited again carries a kind on
// both sides.
GitChangeEntry tracked(std::string path, std::optional<Kind> staged, std::optional<Kind> unstaged,
                       std::optional<std::string> original = std::nullopt) {
  return GitChangeEntry{.path = std::move(path), .original_path = std::move(original), .staged = staged,
                        .unstaged = unstaged};
}
// The other fields keep their defaults, so comparing with this entry also checks that neither side
// has a kind.
GitChangeEntry untracked(std::string path) { return GitChangeEntry{.path = std::move(path), .untracked = true}; }
GitChangeEntry conflicted(std::string path) { return GitChangeEntry{.path = std::move(path), .conflicted = true}; }

// Both constants end in a space so that a path, or a further field, can be appended directly.
const std::string kMode = "100644 100644 100644 ";
const std::string kIds = "1111111111111111111111111111111111111111 2222222222222222222222222222222222222222 ";

// Paths with spaces, the source record of a rename, and records of other
// shapes that must be skipped rather than misread.
TEST(PorcelainV2Changes, RecordShapes) {
  // The s suffix keeps the NUL that ends each record; as a plain C string the literal would stop
  // before it. A rename takes two records, the second being its old path, so "old name.txt" must
  // not become an entry of its own. The header, the ignored path, the record with too few fields
  // and the lone "x" yield nothing, which leaves five entries.
  const std::string output = "# branch.oid abc\0"s + "1 .M N... " + kMode + kIds + "with space.txt\0"s +
                             "2 R. N... " + kMode + kIds + "R100 new name.txt\0old name.txt\0"s +
                             "u UU N... 100644 100644 100644 100644 " + kIds + "3333 both.txt\0"s +
                             "? new dir/u.txt\0"s + "! ignored.txt\0"s + "1 M. N... short\0"s + "1 AT N... " + kMode +
                             kIds + "typed\0"s + "x\0"s;
  EXPECT_EQ(parse_porcelain_v2_changes(output),
            (std::vector<GitChangeEntry>{tracked("with space.txt", std::nullopt, Kind::kModified),
                                         tracked("new name.txt", Kind::kRenamed, std::nullopt, "old name.txt"),
                                         conflicted("both.txt"), untracked("new dir/u.txt"),
                                         tracked("typed", Kind::kAdded, Kind::kTypeChanged)}));
  EXPECT_TRUE(parse_porcelain_v2_changes("").empty());
}

TEST(ExpandRenameSources, BringsTheSourceOfARenameOnce) {
  // The second new.txt entry also carries an original path, but other.txt must not turn up in the
  // results below.
  const std::vector<GitChangeEntry> files = {tracked("new.txt", Kind::kRenamed, std::nullopt, "old.txt"),
                                             tracked("a.txt", Kind::kModified, std::nullopt),
                                             tracked("new.txt", Kind::kModified, std::nullopt, "other.txt")};
  // Repeated paths collapse to their first place: a, new, a, new gives a, new, old. A source the
  // caller already named is not added again, and a path not found among the files passes through
  // unchanged.
  const std::tuple<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"new.txt"}, {"new.txt", "old.txt"}},
      {{"a.txt", "new.txt", "a.txt", "new.txt"}, {"a.txt", "new.txt", "old.txt"}},
      {{"old.txt", "new.txt"}, {"old.txt", "new.txt"}},
      {{"gone.txt"}, {"gone.txt"}},
      {{}, {}},
  };
  for (const auto& [paths, expected] : cases) {
    EXPECT_EQ(expand_rename_sources(paths, files), expected) << ::testing::PrintToString(paths);
  }
}

TEST(LoadGitChanges, OutsideAWorkTreeIsTheEmptyList) {
  GitRepo repo;
  testing::ScopedTempDir plain;
  // The .git folder belongs to a repository but is not a work tree, so it has to give the same
  // result as a folder outside one. Both are a success with an empty list, not an error.
  for (const auto& folder : {plain.path(), repo.path() / ".git"}) {
    auto changes = load_git_changes(folder);
    ASSERT_THAT(changes, IsOk()) << folder;
    // Comparing the whole text fixes the key names, their order and which fields are written as
    // null.
    EXPECT_EQ(json::encode_text(*changes),
              R"({"isGitRepo":false,"branch":null,"headSha":null,"stagedCount":0,"unstagedCount":0,)"
              R"("untrackedCount":0,"conflictedCount":0,"files":[],)"
              R"("proof":{"headSha":null,"indexTreeSha":"","workingTreeSha":""},)"
              R"("lastCommitSubject":null,"headReachableFromUpstream":false})");
  }
}

TEST(GitStateProofRecord, ReadsObjectsAndArrays) {
  // The array form is read by position: head, index tree, working tree. A missing headSha counts
  // as null, so all three inputs decode to this one value.
  const GitStateProof expected{.head_sha = std::nullopt, .index_tree_sha = "i", .working_tree_sha = "w"};
  EXPECT_THAT(json::decode_text<GitStateProof>(R"({"headSha":null,"indexTreeSha":"i","workingTreeSha":"w"})"),
              testing::HasValue(expected));
  EXPECT_THAT(json::decode_text<GitStateProof>(R"([null,"i","w"])"), testing::HasValue(expected));
  EXPECT_THAT(json::decode_text<GitStateProof>(R"({"indexTreeSha":"i","workingTreeSha":"w"})"),
              testing::HasValue(expected));
}

// The parameter is the object format, and each test hands it to a repository of its own.
class ChangeListInRepository : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(ObjectFormats, ChangeListInRepository, ::testing::Values("sha1", "sha256"));

// Every side of every kind of entry, the counts taken over them, and the
// repository facts around them, read from real git.
TEST_P(ChangeListInRepository, ReadsEntriesCountsAndRepositoryFacts) {
  GitRepo repo(GetParam());
  repo.commit_file("keep.txt", "keep\n");
  repo.commit_file("gone.txt", "gone\n");
  repo.commit_file("old.txt", "rename me\n", "last subject");
  repo.write("keep.txt", "staged\n");
  repo.git("add keep.txt");
  // This second write after the add leaves keep.txt changed on both sides: HEAD against index, and
  // index against working tree.
  repo.write("keep.txt", "staged then edited\n");
  repo.git("rm -q gone.txt");
  repo.git("mv old.txt new.txt");
  // Git quotes and escapes such a name in its ordinary listings; the entry must hold the raw
  // bytes.
  repo.write("größe ü.txt", "non-ASCII\n");

  auto changes = capture_git_state_proof(repo.path());
  ASSERT_THAT(changes, IsOk());
  EXPECT_TRUE(changes->is_git_repo);
  EXPECT_EQ(changes->branch, "main");
  ASSERT_TRUE(changes->head_sha);
  // A SHA-1 id has 40 hex digits and a SHA-256 id has 64.
  EXPECT_EQ(changes->head_sha->size(), GetParam() == "sha1" ? 40u : 64u);
  EXPECT_EQ(changes->last_commit_subject, "last subject");
  EXPECT_FALSE(changes->head_reachable_from_upstream);
  EXPECT_THAT(changes->files, ::testing::UnorderedElementsAre(
                                  tracked("keep.txt", Kind::kModified, Kind::kModified),
                                  tracked("gone.txt", Kind::kDeleted, std::nullopt),
                                  tracked("new.txt", Kind::kRenamed, std::nullopt, "old.txt"),
                                  untracked("größe ü.txt")));
  // Counts are taken per side, not per file: keep.txt adds to both staged and unstaged, so the
  // four entries give 3 + 1 + 1 = 5.
  EXPECT_EQ(changes->staged_count, 3u);
  EXPECT_EQ(changes->unstaged_count, 1u);
  EXPECT_EQ(changes->untracked_count, 1u);
  EXPECT_EQ(changes->conflicted_count, 0u);
  EXPECT_EQ(changes->proof.head_sha, changes->head_sha);
  EXPECT_THAT(compute_git_state_proof(repo.path()), testing::HasValue(changes->proof));
}

TEST_P(ChangeListInRepository, RepositoryWithoutCommits) {
  GitRepo repo(GetParam());
  repo.write("staged.txt", "s\n");
  repo.git("add staged.txt");
  repo.write("loose.txt", "u\n");
  auto changes = load_git_changes(repo.path());
  ASSERT_THAT(changes, IsOk());
  EXPECT_TRUE(changes->is_git_repo);
  // A branch without commits has a name but no commit to point at, so branch is set while the head
  // id and the subject stay empty. The is_git_repo flag tells this apart from a folder outside a
  // work tree.
  EXPECT_EQ(changes->head_sha, std::nullopt);
  EXPECT_EQ(changes->last_commit_subject, std::nullopt);
  EXPECT_EQ(changes->proof.head_sha, std::nullopt);
  EXPECT_EQ(changes->branch, "main");
  EXPECT_FALSE(changes->head_reachable_from_upstream);
  EXPECT_THAT(changes->files, ::testing::UnorderedElementsAre(tracked("staged.txt", Kind::kAdded, std::nullopt),
                                                              untracked("loose.txt")));
}

TEST_P(ChangeListInRepository, DetachedHeadAndUpstreamReach) {
  GitRepo repo(GetParam());
  repo.commit_file("a.txt", "1\n");
  repo.git("branch base");
  // A local branch serves as the upstream, so no remote is needed. While base and main name the
  // same commit, HEAD is reachable from it.
  repo.git("branch -u base");
  auto even = capture_git_state_proof(repo.path());
  ASSERT_THAT(even, IsOk());
  EXPECT_TRUE(even->head_reachable_from_upstream);

  // The commit moves main alone; base stays behind, and HEAD is no longer reachable from it.
  repo.commit_file("a.txt", "2\n");
  auto ahead = capture_git_state_proof(repo.path());
  ASSERT_THAT(ahead, IsOk());
  EXPECT_FALSE(ahead->head_reachable_from_upstream);

  repo.git("checkout -q --detach");
  auto detached = capture_git_state_proof(repo.path());
  ASSERT_THAT(detached, IsOk());
  EXPECT_EQ(detached->branch, std::nullopt);
  // Detaching drops the branch name but stays on the same commit.
  EXPECT_EQ(detached->head_sha, ahead->head_sha);
}

// The proof must move with any change a writer could make: an edit to an
// unrelated file, staging, and a commit each change a different part.
TEST_P(ChangeListInRepository, ProofFollowsEveryKindOfChange) {
  GitRepo repo(GetParam());
  repo.commit_file("a.txt", "1\n");
  auto first = compute_git_state_proof(repo.path());
  ASSERT_THAT(first, IsOk());
  EXPECT_THAT(compute_git_state_proof(repo.path()), testing::HasValue(*first));

  repo.write("unrelated.txt", "new\n");
  auto edited = compute_git_state_proof(repo.path());
  ASSERT_THAT(edited, IsOk());
  // An untracked file is part of the working tree's id before it is added, while the index is
  // still untouched.
  EXPECT_NE(edited->working_tree_sha, first->working_tree_sha);
  EXPECT_EQ(edited->index_tree_sha, first->index_tree_sha);

  repo.git("add unrelated.txt");
  auto staged = compute_git_state_proof(repo.path());
  ASSERT_THAT(staged, IsOk());
  // Now the index takes in the file the working tree already had, so only the index id moves.
  EXPECT_NE(staged->index_tree_sha, edited->index_tree_sha);
  EXPECT_EQ(staged->working_tree_sha, edited->working_tree_sha);

  repo.git("commit -q -m next");
  auto committed = compute_git_state_proof(repo.path());
  ASSERT_THAT(committed, IsOk());
  EXPECT_NE(committed->head_sha, staged->head_sha);
  // A commit leaves both trees as they were, so the head id alone has to make the proofs differ.
  EXPECT_FALSE(proof_matches(*staged, *committed));
}

// An index with unmerged entries has no tree: the listing stands for it,
// and the conflicted path is listed as such.
TEST_P(ChangeListInRepository, MergeConflict) {
  GitRepo repo(GetParam());
  repo.commit_file("c.txt", "base\n");
  repo.git("checkout -q -b other");
  repo.commit_file("c.txt", "theirs\n");
  repo.git("checkout -q main");
  // Both branches rewrite the one line of the shared base, so git cannot merge them by itself and
  // leaves c.txt unmerged.
  repo.commit_file("c.txt", "ours\n");
  const std::string command = "cd " + testing::shell_quote(repo.path().string()) + " && git merge -q other >/dev/null 2>&1";
  // The merge has to fail for the test to mean anything, so a non-zero exit is required here.
  ASSERT_NE(std::system(command.c_str()), 0);

  auto changes = capture_git_state_proof(repo.path());
  ASSERT_THAT(changes, IsOk());
  EXPECT_EQ(changes->files, std::vector<GitChangeEntry>{conflicted("c.txt")});
  EXPECT_EQ(changes->conflicted_count, 1u);
  // A conflicted path counts only as conflicted, not as staged too.
  EXPECT_EQ(changes->staged_count, 0u);
  EXPECT_TRUE(changes->proof.index_tree_sha.starts_with("unmerged:"));
  // The prefix is 9 characters long and 64 follow under both object formats, so this part does not
  // shrink to 40 in a SHA-1 repository.
  EXPECT_EQ(changes->proof.index_tree_sha.size(), 9u + 64u);
}

}  // namespace
}  // namespace qz::git
