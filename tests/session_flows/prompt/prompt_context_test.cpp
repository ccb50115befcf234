/*
 * Checks where the activation notice lands among the context blocks. place_activation_notice edits
 * the blocks in place and returns whether it found one to carry the notice, so the tests look at
 * both the result and the texts left behind.
 */
#include "session_flows/prompt/prompt_context.hpp"

#include <gtest/gtest.h>

namespace qz::session_flows::prompt_context_test {
namespace {

// Sets the fields directly, which allows a blank text marked included and a failed block that
// still has text.
ContextContribution block(ContextContributionKind kind, ContributionStatus status, std::string text) {
  ContextContribution contribution;
  contribution.kind = kind;
  contribution.status = status;
  contribution.text = std::move(text);
  return contribution;
}

// The notice goes in front of the first included, non-blank project-context
// block only, joined by two line feeds; with no such block nothing changes.
TEST(PromptContextTest, ActivationNoticeGoesBeforeTheFirstUsableProjectContextBlock) {
  using Kind = ContextContributionKind;
  using Status = ContributionStatus;
  // Block 0 is of another kind and block 1 is blank, so block 2 takes the notice; block 3 would
  // qualify but comes too late.
  std::vector<ContextContribution> blocks{block(Kind::kDozuvi, Status::kIncluded, "recall"),
                                          block(Kind::kProjectContext, Status::kIncluded, " \n "),
                                          block(Kind::kProjectContext, Status::kIncluded, "packet"),
                                          block(Kind::kProjectContext, Status::kIncluded, "second")};
  EXPECT_TRUE(place_activation_notice(blocks));
  EXPECT_EQ(blocks[0].text, "recall");
  EXPECT_EQ(blocks[1].text, " \n ");
  EXPECT_EQ(blocks[2].text, std::string(kProjectContextActivationNotice) + "\n\npacket");
  EXPECT_EQ(blocks[3].text, "second");

  // Each block misses one condition: the first has the right kind but failed, the second is
  // included but of another kind.
  std::vector<ContextContribution> none{block(Kind::kProjectContext, Status::kFailed, "stale"),
                                        block(Kind::kDocumentation, Status::kIncluded, "docs")};
  EXPECT_FALSE(place_activation_notice(none));
  EXPECT_EQ(none[0].text, "stale");
  EXPECT_EQ(none[1].text, "docs");
}

}  // namespace
}  // namespace qz::session_flows::prompt_context_test
