/*
 * Maps a task's type and risk to the step codes of a RetrievalPlan, and adds terms to the path
 * search's list; the two functions share no state.
 */
#include "project_context/compiler/retrieval_plan.hpp"

#include <algorithm>

#include "core/utf8.hpp"

namespace qz::project_context {
namespace {

constexpr std::size_t kShortestTerm = 3;

bool is_high(TaskRisk risk) { return risk == TaskRisk::kHigh || risk == TaskRisk::kCritical; }

}  // namespace

RetrievalPlan plan_retrieval_steps(TaskType type, TaskRisk risk) {
  switch (type) {
    case TaskType::kFix:
      return {{0, 1, 2, 3, 4}, {1, 3, 0}};
    case TaskType::kTest:
      return {{0, 1, 2, 3, 4}, {1, 2, 3, 0}};
    case TaskType::kBuild:
      return {{0, 1, 2, 3, 4}, {0}};
    case TaskType::kRelease:
      return {{0, 1, 2, 3, 5, 4}, {0, 1, 2, 3, 4}};
    case TaskType::kConfiguration:
      // Raised risk brings code 4 and a non-empty extra list together; configuration at lower risk
      // has neither.
      if (is_high(risk)) return {{0, 1, 2, 3, 5, 4}, {0, 1, 3}};
      return {{0, 1, 2, 3, 5}, {}};
    case TaskType::kSecurity:
      return {{0, 1, 2, 3, 4}, {0, 1, 3}};
    case TaskType::kData:
      return {{0, 1, 2, 3, 5, 4}, {3, 2}};
    case TaskType::kProtocol:
      return {{0, 1, 2, 3, 4}, {3, 2}};
    case TaskType::kExplain:
    case TaskType::kDiagnose:
    case TaskType::kFeature:
    case TaskType::kRefactor:
    case TaskType::kDocumentation:
    case TaskType::kUi:
    case TaskType::kMixed:
      break;
  }
  // Reached by the types that leave the switch through break, for which risk alone decides.
  if (is_high(risk)) return {{0, 1, 2, 3, 4}, {0, 1, 3}};
  return {{0, 1, 2, 3}, {}};
}

void push_distinct_term(std::string term, std::vector<std::string>& terms) {
  // Characters, not bytes: two accented letters may fill four bytes and are still too short.
  if (utf8_char_count(term) < kShortestTerm) return;
  if (std::find(terms.begin(), terms.end(), term) != terms.end()) return;
  terms.push_back(std::move(term));
}

}  // namespace qz::project_context
