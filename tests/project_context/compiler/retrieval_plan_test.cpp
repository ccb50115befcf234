// The retrieval plan's table, the term list's rules and the rerank scoring
// pass of the context compiler.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "project_context/compiler/rerank_scoring.hpp"
#include "project_context/compiler/retrieval_plan.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RetrievalPlanTest, TheTableByTypeAndRisk) {
  const struct {
    TaskType type;
    TaskRisk risk;
    std::vector<std::uint8_t> steps;
    std::vector<std::uint8_t> extra;
  } cases[] = {
      {TaskType::kFix, TaskRisk::kLow, {0, 1, 2, 3, 4}, {1, 3, 0}},
      {TaskType::kTest, TaskRisk::kLow, {0, 1, 2, 3, 4}, {1, 2, 3, 0}},
      {TaskType::kBuild, TaskRisk::kLow, {0, 1, 2, 3, 4}, {0}},
      {TaskType::kRelease, TaskRisk::kMedium, {0, 1, 2, 3, 5, 4}, {0, 1, 2, 3, 4}},
      {TaskType::kConfiguration, TaskRisk::kLow, {0, 1, 2, 3, 5}, {}},
      {TaskType::kConfiguration, TaskRisk::kHigh, {0, 1, 2, 3, 5, 4}, {0, 1, 3}},
      {TaskType::kSecurity, TaskRisk::kLow, {0, 1, 2, 3, 4}, {0, 1, 3}},
      {TaskType::kData, TaskRisk::kLow, {0, 1, 2, 3, 5, 4}, {3, 2}},
      {TaskType::kProtocol, TaskRisk::kLow, {0, 1, 2, 3, 4}, {3, 2}},
      {TaskType::kExplain, TaskRisk::kMedium, {0, 1, 2, 3}, {}},
      {TaskType::kMixed, TaskRisk::kCritical, {0, 1, 2, 3, 4}, {0, 1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(plan_retrieval_steps(c.type, c.risk), (RetrievalPlan{c.steps, c.extra}));
  }
  // Every plan holds the path search, and code 4 exactly with extra steps.
  for (int type = 0; type <= static_cast<int>(TaskType::kMixed); ++type) {
    for (int risk = 0; risk <= static_cast<int>(TaskRisk::kCritical); ++risk) {
      const RetrievalPlan plan = plan_retrieval_steps(static_cast<TaskType>(type), static_cast<TaskRisk>(risk));
      EXPECT_NE(std::find(plan.steps.begin(), plan.steps.end(), kPathSearchStep), plan.steps.end());
      EXPECT_EQ(std::find(plan.steps.begin(), plan.steps.end(), 4) != plan.steps.end(), !plan.extra_steps.empty());
    }
  }
}

TEST(RetrievalPlanTest, TermsAreLongEnoughAndDistinct) {
  std::vector<std::string> terms;
  for (const char* term : {"ab", "abc", "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", "abc", "Abc", "xyz", "abc"}) {
    push_distinct_term(term, terms);
  }
  EXPECT_THAT(terms, ElementsAre("abc", "\xC3\xA9\xC3\xA9\xC3\xA9", "Abc", "xyz"));
}

TEST(RerankScoringTest, ScoresEachCandidateInOrder) {
  int scorer_calls = 0;
  const auto text_of = [](const std::string& text) -> std::string_view { return text; };
  const auto score = [&scorer_calls](const std::string&) { return static_cast<float>(++scorer_calls); };
  const auto words_of = [](std::string_view text) {
    return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(text.substr(0, 1))};
  };
  EXPECT_THAT(score_rerank_candidates(std::vector<std::string>{}, text_of, score, words_of), IsEmpty());
  EXPECT_EQ(scorer_calls, 0);

  auto scored = score_rerank_candidates(
      std::vector<std::string>{"", std::string(799, 'a'), std::string(800, 'b'), std::string(5'000, 'c')}, text_of,
      score, words_of);
  ASSERT_EQ(scored.size(), 4U);
  EXPECT_EQ(scored[0].length_factor, 0.0F);
  EXPECT_THAT(scored[0].words, IsEmpty());
  EXPECT_FLOAT_EQ(scored[1].length_factor, 1.1985F);
  EXPECT_EQ(scored[2].length_factor, 1.2F);
  EXPECT_EQ(scored[3].length_factor, 1.2F);
  for (std::size_t i = 0; i < scored.size(); ++i) {
    EXPECT_EQ(scored[i].base_score, static_cast<float>(i + 1));
    EXPECT_EQ(scored[i].redundancy, 0.0F);
  }
  EXPECT_EQ(scored[3].candidate.size(), 5'000U);
}

}  // namespace
}  // namespace qz::project_context
