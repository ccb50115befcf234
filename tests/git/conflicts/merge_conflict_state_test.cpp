/*
 * Checks how a pending merge is read as a state with a proof, and how that proof is later compared
 * with the repository. A proof taken by read_merge_conflict_state goes to verify_merge_proof,
 * which returns the state again if nothing moved and an error if any part differs. The plain tests
 * cover a repository with no merge or a blank MERGE_HEAD. The parameterised ones start from the
 * fixture's conflicted merge and change the proof, MERGE_HEAD or the working tree.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conflict_fixture.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "git/conflicts/merge_conflict_state.hpp"
#include "git/conflicts/merge_heads.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::HasError;
using testing::IsOk;

TEST(MergeConflictState, WithoutAMergeThereIsNothingToVerify) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "one\n");
  // Having no merge is a successful read with a default state, not an error.
  EXPECT_THAT(read_merge_conflict_state(repo.path()), testing::HasValue(MergeConflictState{}));
  EXPECT_EQ(read_conflict_summary(repo.path()), ConflictSummary{});
  // Verification differs from reading here: a default proof does not match the default state,
  // since without a merge there is nothing to confirm.
  EXPECT_THAT(verify_merge_proof(repo.path(), MergeConflictProof{}),
              HasError("The merge is no longer waiting for resolution. Refresh Git."));
  // The absent proof is written as null and the empty list as [], so all four keys stay in the
  // output.
  EXPECT_EQ(json::to_string(json::encode(MergeConflictState{})),
            R"({"inProgress":false,"kind":"none","conflictedFiles":[],"proof":null})");

  // The summary has no error to return: a folder that is no repository looks the same as one
  // without a merge.
  testing::ScopedTempDir outside;
  EXPECT_EQ(read_conflict_summary(outside.path()), ConflictSummary{});
}

TEST(MergeConflictState, MergeHeadWithoutCommitIds) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "one\n");
  // The file exists but holds only whitespace. That must not pass for "no merge", so the read
  // fails instead of returning in_progress false.
  repo.write(".git/MERGE_HEAD", " \n\n");
  auto state = read_merge_conflict_state(repo.path());
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(state.error().message, "The pending merge changed. Refresh Git before continuing.");
  EXPECT_EQ(state.error().raw, "MERGE_HEAD exists but contains no commit ids");
}

using MergeConflictRead = MergeConflictFixture;

TEST_P(MergeConflictRead, StateProofAndSummary) {
  auto state = read_merge_conflict_state(repo_.path());
  ASSERT_THAT(state, IsOk());
  EXPECT_TRUE(state->in_progress);
  EXPECT_EQ(state->kind, "merge");
  EXPECT_EQ(state->conflicted_files, (std::vector<std::string>{"a.txt", "gone.txt"}));
  // Fatal checks here and on the head count, because the lines after them dereference the proof
  // and index its first head.
  ASSERT_TRUE(state->proof.has_value());
  EXPECT_EQ(state->proof->target_branch, "main");
  ASSERT_EQ(state->proof->merge_head_shas.size(), 1u);
  EXPECT_EQ(state->proof->merge_head_shas[0], git_stdout_trimmed(repo_.path(), {"rev-parse", "feature"}));
  // A matching proof gives back the whole state, so a caller needs no second read after verifying.
  EXPECT_THAT(verify_merge_proof(repo_.path(), *state->proof), testing::HasValue(*state));

  const ConflictSummary summary = read_conflict_summary(repo_.path());
  EXPECT_TRUE(summary.in_progress);
  EXPECT_EQ(summary.conflicted_files, state->conflicted_files);

  // The proof travels as an object or as arrays of its values.
  const auto written = json::to_string(json::encode(*state->proof));
  EXPECT_THAT(json::decode_text<MergeConflictProof>(written), testing::HasValue(*state->proof));
  const auto& proof = *state->proof;
  // The array form has no names, so order alone gives meaning: [[head, index tree, working tree],
  // [merge heads], branch].
  const std::string as_array = R"([[")" + *proof.state.head_sha + R"(", ")" + proof.state.index_tree_sha + R"(", ")" +
                               proof.state.working_tree_sha + R"("], [")" + proof.merge_head_shas[0] + R"("], "main"])";
  EXPECT_THAT(json::decode_text<MergeConflictProof>(as_array), testing::HasValue(proof));
  // A null head fits its optional field, but the outer array has two values where the form above
  // has three, and decoding gives no value.
  EXPECT_FALSE(json::decode_text<MergeConflictProof>(R"([[null, "", ""], []])").has_value());
}

// Any difference refuses, and the detail shows both proofs in debug form.
TEST_P(MergeConflictRead, DifferentProofsAreRefused) {
  auto state = read_merge_conflict_state(repo_.path());
  ASSERT_THAT(state, IsOk());
  const MergeConflictProof current = *state->proof;

  // Each variant departs from the current proof in one field. "reordered" keeps the real head
  // first and adds a second id, so its list is longer.
  auto other_branch = current;
  other_branch.target_branch.reset();
  auto reordered = current;
  reordered.merge_head_shas.push_back("0000");
  auto other_index = current;
  other_index.state.index_tree_sha = "x";
  for (const auto& expected : {other_branch, reordered, other_index}) {
    auto refused = verify_merge_proof(repo_.path(), expected);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "The pending merge or its resolved files changed after review. Refresh Git and review it again.");
    EXPECT_EQ(refused.error().raw, "expected " + debug_form(expected) + "\nactual " + debug_form(current));
  }
  // 59 is the length of the literal, so the cut falls just before the head id, which depends on
  // the repository. A present optional prints as Some(...), an absent one as None.
  EXPECT_EQ(debug_form(other_branch).substr(0, 59), "MergeConflictProof { state: GitStateProof { head_sha: Some(");
  EXPECT_NE(debug_form(other_branch).find("], target_branch: None }"), std::string::npos);

  // A second merge head, in file order.
  const auto heads = testing::read_text_file(repo_.path() / ".git/MERGE_HEAD");
  // The added line repeats the first head's id. A count of 2 therefore also shows that equal heads
  // are kept as separate entries.
  repo_.write(".git/MERGE_HEAD", heads + current.merge_head_shas[0] + "\n");
  auto two = read_merge_conflict_state(repo_.path());
  ASSERT_THAT(two, IsOk());
  EXPECT_EQ(two->proof->merge_head_shas.size(), 2u);
}

// A writer that never stops changing the working tree: no two observations
// agree, and the read gives up after its third pass instead of answering
// with a proof nobody saw.
TEST_P(MergeConflictRead, KeepsChangingAfterThreePasses) {
  // Shared by both threads, hence atomic; the writer looks at it before each new file.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // A new file each millisecond: every working-tree snapshot differs from
    // the last, no file changes while git reads it, and the tree grows slowly
    // enough that a pass on a slow machine stays short.
    for (std::uint64_t n = 0; !stop.load(); ++n) {
      repo_.write("busy/" + std::to_string(n) + ".txt", "x");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto state = read_merge_conflict_state(repo_.path());
  // Stop and join come before the fatal check. A failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process.
  stop = true;
  writer.join();
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().kind, GitOpErrorKind::kStalePreview);
  EXPECT_EQ(state.error().message,
            "The merge kept changing while Git refreshed. Wait for the current writer, then refresh again.");
  EXPECT_EQ(state.error().raw, "merge proof changed during three consecutive reads");
}

// The suite name is the alias, so these two values go to the tests declared with
// MergeConflictRead, and each of them runs twice.
INSTANTIATE_TEST_SUITE_P(ObjectFormats, MergeConflictRead, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
