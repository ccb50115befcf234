/*
 * Pins the JSON text of the preview records and the flags that settle_derived_flags works out from
 * their other fields. The encoded text is compared whole, so a renamed, reordered or dropped key
 * fails. The flags are plain fields: after a change to a count or a reason they stay as they were
 * until the function is called again.
 */
#include "git/records/branch_previews.hpp"

#include <gtest/gtest.h>

#include "core/json/codec.hpp"

namespace qz::git {
namespace {

// Every key is written in the interface's order, absent texts as null and
// empty lists as [], never left out.
TEST(BranchPreviewsTest, EmptyRecordsWriteEveryKey) {
  EXPECT_EQ(json::encode_text(PushPreview{}),
            R"({"remoteExists":false,"hasUpstream":false,"currentBranch":null,"remoteName":null,)"
            R"("upstreamName":null,"ahead":0,"behind":0,"wouldReject":false,"lastFetchAt":null})");
  EXPECT_EQ(json::encode_text(MergePreview{}),
            R"({"fastForward":false,"willConflict":false,"conflictFiles":[],"commitsBrought":0,"filesChanged":0,)"
            R"("upToDate":false,"forkSha":"","sourceSha":"","targetSha":"","targetBranch":""})");
  // targetBranch is null when unset in this record, whereas the same key in MergePreview is
  // written as "".
  EXPECT_EQ(json::encode_text(DeleteBranchPreview{}),
            R"({"isCurrent":false,"isProtected":false,"protectionReason":null,"isMerged":false,)"
            R"("unmergedCommits":0,"branchSha":"","targetSha":"","targetBranch":null,"checkoutPath":""})");
  EXPECT_EQ(json::encode_text(SwitchPreview{}),
            R"({"dirty":false,"dirtyFiles":[],"willChangeFiles":[],"checkedOutIn":null,"collisionFiles":[],)"
            R"("targetSha":"","localBranchName":"","createsTrackingBranch":false,"sourceHeadSha":"",)"
            R"("sourceIndexTreeSha":"","sourceWorkingTreeSha":""})");
  // Filled by position with five different texts, so two members swapped in the struct would still
  // compile but show up here.
  EXPECT_EQ(json::encode_text(HandoverTargetVerification{"h", "a", "c", "docs/x.md", "b"}),
            R"({"headSha":"h","requiredAncestor":"a","artifactCommitSha":"c","artifactRelativePath":"docs/x.md",)"
            R"("artifactBlobSha":"b"})");
}

// The flags that follow from a count or a reason cannot disagree with it.
TEST(BranchPreviewsTest, DerivedFlagsFollowTheirSource) {
  // Two commits ahead and one behind gives would_reject true. With behind at 0 further down it
  // turns false, although ahead is still 2.
  PushPreview push;
  push.has_upstream = true;
  push.ahead = 2;
  push.behind = 1;
  push.last_fetch_at = 1714557600123;
  settle_derived_flags(push);
  EXPECT_TRUE(push.would_reject);
  EXPECT_EQ(json::encode_text(push),
            R"({"remoteExists":false,"hasUpstream":true,"currentBranch":null,"remoteName":null,)"
            R"("upstreamName":null,"ahead":2,"behind":1,"wouldReject":true,"lastFetchAt":1714557600123})");
  push.behind = 0;
  settle_derived_flags(push);
  EXPECT_FALSE(push.would_reject);

  DeleteBranchPreview removal;
  removal.is_merged = true;
  // Contradicts the is_merged set just above on purpose: the count of 3 wins and the flag is
  // cleared.
  removal.unmerged_commits = 3;
  settle_derived_flags(removal);
  EXPECT_FALSE(removal.is_merged);
  EXPECT_FALSE(removal.is_protected);
  removal.unmerged_commits = 0;
  removal.protection_reason = "default branch";
  settle_derived_flags(removal);
  EXPECT_TRUE(removal.is_merged);
  EXPECT_TRUE(removal.is_protected);
}

}  // namespace
}  // namespace qz::git
