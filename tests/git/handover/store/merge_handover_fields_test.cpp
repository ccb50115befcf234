/*
 * Checks the field rules that merge handover runs share: stage names, Git object ids and texts
 * with a byte limit. Each refusal carries the same message prefix.
 */
#include "git/handover/store/merge_handover_fields.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using qz::testing::HasError;
using qz::testing::IsOk;

TEST(MergeHandoverFieldsTest, StagesObjectIdsAndBoundedTexts) {
  EXPECT_THAT(parse_merge_handover_stage("completed"), qz::testing::HasValue(MergeHandoverStage::kCompleted));
  // Stage names match exactly, without folding case or trimming, and the message repeats the
  // refused text unchanged.
  for (const char* refused : {"Completed", " completed", ""}) {
    EXPECT_THAT(parse_merge_handover_stage(refused),
                HasError(std::string("Database error: Invalid merge handover run: unsupported stage ") + refused));
  }
  const std::string id40(40, 'a');
  EXPECT_THAT(require_git_object_id("head", id40), IsOk());
  EXPECT_THAT(require_git_object_id("head", std::string(64, '0')), IsOk());
  // One character short, one too long, and a capital in an otherwise valid 40.
  for (const std::string& bad : {std::string(39, 'a'), std::string(41, 'a'), "A" + std::string(39, 'a')}) {
    EXPECT_THAT(require_git_object_id("head", bad),
                HasError("Database error: Invalid merge handover run: head; must be a full lowercase 40- or "
                         "64-character Git object id"));
  }
  EXPECT_THAT(require_bounded_text("run_id", " \t ", 10),
              HasError("Database error: Invalid merge handover run: run_id must not be empty"));
  // Two characters but four bytes in UTF-8, so the limit of 3 counts bytes.
  EXPECT_THAT(require_bounded_text("run_id", "\xC3\xA9\xC3\xA9", 3),
              HasError("Database error: Invalid merge handover run: run_id exceeds the 3-byte limit"));
  // The leading space counts towards the limit: exactly 3 bytes pass.
  EXPECT_THAT(require_bounded_text("run_id", " ab", 3), IsOk());
}

}  // namespace
}  // namespace qz::git
