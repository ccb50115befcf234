#pragma once
// The context compiler's retrieval plan: from a task's type and risk, which
// retrieval steps run. The retrieval step asks two things of a plan: whether
// it holds the path search, and whether its extra list is empty (an empty
// list, outside the verification phase, skips the live-state step). Also the
// term list of the path search. Pure.

#include <cstdint>
#include <string>
#include <vector>

namespace qz::project_context {

// As the compiler reads it from the task text; the names are the texts it
// records for a compilation.
enum class TaskType : std::uint8_t {
  kExplain,
  kDiagnose,
  kFix,
  kFeature,
  kRefactor,
  kTest,
  kBuild,
  kRelease,
  kConfiguration,
  kDocumentation,
  kSecurity,
  kData,
  kUi,
  kProtocol,
  kMixed,  // the task text matched no type
};

enum class TaskRisk : std::uint8_t { kLow, kMedium, kHigh, kCritical };

// Step codes 0 to 5. Code 3 is the path search; code 4 is present exactly
// when `extra_steps` is not empty; code 5 marks release, configuration and
// data tasks. Nothing reads the other codes or their order.
inline constexpr std::uint8_t kPathSearchStep = 3;

struct RetrievalPlan {
  std::vector<std::uint8_t> steps;        // always begins 0, 1, 2, 3
  std::vector<std::uint8_t> extra_steps;  // empty, or one to five codes
  friend bool operator==(const RetrievalPlan&, const RetrievalPlan&) = default;
};

[[nodiscard]] RetrievalPlan plan_retrieval_steps(TaskType type, TaskRisk risk);

// Appends `term` unless it has fewer than 3 characters (Unicode scalar
// values) or the list already holds it byte for byte.
void push_distinct_term(std::string term, std::vector<std::string>& terms);

}  // namespace qz::project_context
