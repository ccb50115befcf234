/*
 * Marker files in a worktree's git directory decide whether cleanup may remove its checkout, and
 * these tests plant or publish such markers and then ask for the decision. A valid proof permits
 * automatic removal, while a hazard marker or Browser Proof state forbids removal even when the
 * user confirmed it. The fixture registers a real linked worktree under the managed root, because
 * paths outside that root and primary checkouts are refused before any marker matters.
 */
#include "worktree/proof/cleanup_proof.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/runner/git_wrappers.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "worktree/managed_repo_fixture.hpp"
#include "worktree/proof/cleanup_marker_writer.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasError;
using qz::testing::HasValue;
using qz::testing::IsOk;
namespace fs = std::filesystem;

class CleanupProofTest : public testing::ManagedRepoTest {
 protected:
  // The base SetUp comes first, since its commit gives the new branch a starting point. The git
  // directory is asked of git because a linked worktree has only a .git file, which points into
  // the main repository.
  void SetUp() override {
    ManagedRepoTest::SetUp();
    fs::create_directories(root());
    repo_.git("worktree add -q -b session " + qz::testing::shell_quote(checkout().string()));
    git_dir_ = git::git_stdout_trimmed(checkout(), {"rev-parse", "--absolute-git-dir"}).value();
  }
  [[nodiscard]] fs::path checkout() const { return root() / "key" / "session"; }
  [[nodiscard]] fs::path proof() const { return git_dir_ / kCleanupProofTag; }
  fs::path git_dir_;
};

// The proof content is one byte longer than its tag, 28 against 27.
TEST(CleanupProofTags, HaveTheFixedLengths) {
  EXPECT_EQ(kCleanupProofTag.size(), 27U);
  EXPECT_EQ(kCleanupHazardTag.size(), 28U);
  EXPECT_EQ(cleanup_proof_content().size(), 28U);
}

// Every malformed proof keeps the checkout under Automatic, with its own reason.
TEST_F(CleanupProofTest, AMalformedProofKeepsTheCheckout) {
  const std::string m = proof().string();
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string reason;
  };
  const std::string valid = cleanup_proof_content();
  // A proof must be 28 bytes long. The tag with "\r\n" makes 29 and fails on length, while the tag
  // with "x" makes 28 and fails only on contents.
  const std::vector<Case> cases = {
      {"missing", [] {}, "This legacy checkout has no Quillarbor cleanup proof."},
      {"crlf", [&] { qz::testing::write_text_file(proof(), std::string(kCleanupProofTag) + "\r\n"); },
       "Cleanup-safety marker has an invalid type or length: " + m},
      {"last byte", [&] { qz::testing::write_text_file(proof(), std::string(kCleanupProofTag) + "x"); },
       "Cleanup-safety marker has invalid contents: " + m},
      {"poisoned", [&] { qz::testing::write_text_file(proof(), std::string(kUndurableMarkerContent)); },
       "Cleanup-safety marker has an invalid type or length: " + m},
      {"symlink",
       [&] {
         // The link's target holds valid content, so the refusal is for the link itself.
         qz::testing::write_text_file(git_dir_ / "elsewhere", valid);
         fs::create_symlink(git_dir_ / "elsewhere", proof());
       },
       "Cleanup-safety marker is not a regular file: " + m},
      {"directory", [&] { fs::create_directories(proof()); }, "Cleanup-safety marker is not a regular file: " + m},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a file, a link or a folder; remove_all clears each, and
    // accepts a path that is not there.
    fs::remove_all(proof());
    c.plant();
    EXPECT_EQ(checkout_keep_reason(checkout(), WorktreeCleanupMode::kAutomatic), c.reason);
    EXPECT_TRUE(checkout_kept_fail_closed(checkout(), WorktreeCleanupMode::kAutomatic));
  }
  // Without a hazard, the user may still confirm removing a legacy checkout.
  fs::remove_all(proof());
  EXPECT_FALSE(checkout_kept_fail_closed(checkout(), WorktreeCleanupMode::kUserConfirmed));
}

// The proof is written once; the hazard marker (any type) and Browser Proof
// state keep the checkout even when the user confirmed.
TEST_F(CleanupProofTest, HazardsOverrideAValidProofInBothModes) {
  ASSERT_THAT(publish_cleanup_proof(checkout()), IsOk());
  EXPECT_EQ(qz::testing::read_text_file(proof()), cleanup_proof_content());
  // A second publish fails instead of overwriting, and the first proof stays valid, as the
  // automatic check below shows.
  const auto again = publish_cleanup_proof(checkout());
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again.error(), ::testing::StartsWith("Could not create cleanup-safety marker " + proof().string() + ": "));
  EXPECT_FALSE(checkout_kept_fail_closed(checkout(), WorktreeCleanupMode::kAutomatic));

  // Other entries in this folder are no hazard; only the name "browser-proof" is, even as a plain
  // file.
  qz::testing::write_text_file(checkout() / ".quillarbor" / "other");
  EXPECT_EQ(cleanup_hazard_reason(checkout()), std::nullopt);
  qz::testing::write_text_file(checkout() / ".quillarbor" / "browser-proof");
  EXPECT_EQ(cleanup_hazard_reason(checkout()), "This checkout contains Browser Proof state and is kept.");
  fs::remove_all(checkout() / ".quillarbor");
  // A plain file where the folder belongs also counts as a hazard.
  qz::testing::write_text_file(checkout() / ".quillarbor");
  EXPECT_EQ(cleanup_hazard_reason(checkout()),
            "Browser Proof safety directory is not a regular directory: " + (checkout() / ".quillarbor").string());
  // Cleared so that the next reason can come only from the hazard marker.
  fs::remove_all(checkout() / ".quillarbor");

  // A folder under the marker's name is enough: its presence counts, not its content.
  fs::create_directories(git_dir_ / kCleanupHazardTag);
  for (const auto mode : {WorktreeCleanupMode::kAutomatic, WorktreeCleanupMode::kUserConfirmed}) {
    SCOPED_TRACE(cleanup_mode_name(mode));
    EXPECT_EQ(checkout_keep_reason(checkout(), mode), "This checkout has a permanent active-writer cleanup exclusion.");
  }
}

// A terminal's protection is permanent: written once, confirmed after, honoured in both modes.
TEST_F(CleanupProofTest, TerminalProtectionWritesTheHazardMarker) {
  // With a valid proof in place, the refusal below can only be due to the hazard marker.
  ASSERT_THAT(publish_cleanup_proof(checkout()), IsOk());
  ASSERT_THAT(protect_checkout_from_cleanup(checkout(), "terminal"), IsOk());
  EXPECT_EQ(qz::testing::read_text_file(git_dir_ / kCleanupHazardTag), std::string(kCleanupHazardTag) + "\n");
  // Unlike publishing the proof, protecting a checkout twice succeeds.
  ASSERT_THAT(protect_checkout_from_cleanup(checkout(), "terminal"), IsOk());
  EXPECT_TRUE(checkout_kept_fail_closed(checkout(), WorktreeCleanupMode::kUserConfirmed));
  EXPECT_THAT(protect_checkout_from_cleanup(project(), "terminal"),
              HasError("The checkout is outside the managed Quillarbor worktree roots: " + project().string()));
}

TEST_F(CleanupProofTest, ResolutionRefusesTheMainCheckoutAndUnmanagedPaths) {
  EXPECT_THAT(resolve_managed_checkout_git_dir(checkout()), HasValue(fs::canonical(git_dir_)));
  // The project is also a primary checkout, yet the answer names the managed roots, so that check
  // speaks first.
  EXPECT_THAT(resolve_managed_checkout_git_dir(project()),
              HasError("The checkout is outside the managed Quillarbor worktree roots: " + project().string()));
  // The main checkout placed under a managed root is still never eligible.
  qz::testing::GitRepo inside_root;
  const auto moved = root() / "main-repo";
  fs::rename(inside_root.path(), moved);
  EXPECT_THAT(resolve_managed_checkout_git_dir(moved),
              HasError("The primary checkout is never eligible for managed cleanup."));
  // Moved back so that the repository's path exists again when inside_root is destroyed.
  fs::rename(moved, inside_root.path());
}

}  // namespace
}  // namespace qz::worktree
