/*
 * Checks verify_handover_target against a scratch repository whose linear history is base,
 * handover, later. One request built from those commits must pass and yield the HEAD and blob
 * hashes. Copies of it with a field swapped must then be refused with an exact kind and message.
 * The edit of the artifact comes last because it moves HEAD, which would make the earlier requests
 * stale.
 */
#include "merge_integration/handover_target.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"

namespace qz::merge_integration {
namespace {

// Git ends a printed hash with a newline, which would break both the comparisons and the revision
// strings built from the hash.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The target's HEAD, its ancestry and the artifact blob, each refused on its own.
TEST(HandoverTarget, ProvesHeadAncestryAndTheArtifactBlob) {
  qz::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "base");
  const std::string base = trimmed(repo.git_output("rev-parse HEAD"));
  const std::string path = ".quillarbor/handovers/next-step.md";
  repo.commit_file(path, "# Next\n", "handover");
  const std::string artifact = trimmed(repo.git_output("rev-parse HEAD"));
  // This commit makes HEAD differ from the artifact commit, so the passing request shows that the
  // artifact may lie behind HEAD as long as its blob is unchanged.
  repo.commit_file("b.txt", "b\n", "later");
  const std::string head = trimmed(repo.git_output("rev-parse HEAD"));
  const HandoverTargetRequest request{repo.path().string(), head, base, artifact, path};

  auto verified = verify_handover_target(request);
  ASSERT_TRUE(verified.has_value()) << verified.error().message;
  EXPECT_EQ(verified->head_sha, head);
  EXPECT_EQ(verified->artifact_blob_sha, trimmed(repo.git_output("rev-parse " + artifact + ":" + path)));

  struct Case {
    const char* name;
    HandoverTargetRequest request;
    git::GitOpErrorKind kind;
    std::string message;
  };
  // commit-tree without a parent gives a commit with HEAD's own tree but no shared history, so the
  // refusal can come from ancestry alone and not from differing content.
  const std::string orphan = trimmed(repo.git_output("commit-tree -m x " + trimmed(repo.git_output("rev-parse HEAD^{tree}"))));
  const Case cases[] = {
      {"head moved", {repo.path().string(), base, base, artifact, path}, git::GitOpErrorKind::kStalePreview,
       "The handover target HEAD changed: expected " + base + ", found " + head + "."},
      {"ancestor missing", {repo.path().string(), head, orphan, artifact, path}, git::GitOpErrorKind::kUnmergedBranch,
       "The handover target does not contain the required commit " + orphan + "."},
      {"path outside the handover folder", {repo.path().string(), head, base, artifact, "a.txt"},
       git::GitOpErrorKind::kInvalidName, "The recovery artifact must be inside the repository handover folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = verify_handover_target(c.request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_EQ(refused.error().message, c.message);
  }
  // The artifact changed after its commit: HEAD no longer holds the same blob.
  repo.commit_file(path, "# Edited\n", "edit");
  // The new HEAD is passed as the expected one, so the stale-HEAD check is satisfied and the blob
  // comparison is what refuses.
  const std::string edited = trimmed(repo.git_output("rev-parse HEAD"));
  auto differs = verify_handover_target({repo.path().string(), edited, base, artifact, path});
  ASSERT_FALSE(differs.has_value());
  EXPECT_EQ(differs.error().message, "The handover target's artifact differs from the artifact commit.");
}

}  // namespace
}  // namespace qz::merge_integration
