#pragma once
// The keyword-matched file step of retrieval: a task that names its code
// only by words ("fix the login timeout") reaches the indexed files whose
// folders and names carry those words. The best twelve paths bring in the
// claims that touch them and a file-map candidate each (a claim the store
// does not hold), and seed the later co-change and graph steps. Blocking.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/compiler/candidate_set.hpp"
#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

class ContextStore;

inline constexpr std::size_t kKeywordLimit = 12;
inline constexpr std::size_t kKeywordPathsKept = 12;

struct KeywordPath {
  std::string path = {};
  float score = 0.0F;
};

// The task's keywords then symbols, lower-cased, of 3 characters or more,
// each once; the task text's tokens when none qualify; the first 12.
[[nodiscard]] std::vector<std::string> task_path_keywords(const TaskClassification& task);

// (segment hits + 2 × stem hits) / (2 × keywords), held to 0.15..1.0; a
// keyword found in the lower-cased stem is a stem hit, else one found in
// any "/" segment a segment hit. Nothing without a hit or keywords.
[[nodiscard]] std::optional<float> score_keyword_path(std::string_view path, const std::vector<std::string>& keywords);

// The structure claim "Indexed file `path` matches this task's path
// keywords.", verified when the file's indexed hash is known; its id is
// stable for the scope and path.
[[nodiscard]] ContextCandidate file_map_candidate(std::string_view project_key, std::string_view workspace_key,
                                                  const std::string& path, float score,
                                                  const std::optional<std::string>& content_hash);

struct KeywordStepInput {
  std::string_view project_key = {};
  std::string_view workspace_key = {};
  const TaskClassification* task = nullptr;
  // Whether the retrieval's budget still holds; asked before each path.
  std::function<bool()> in_budget = {};
};

// Adds the claims and file-map candidates of the kept paths to the set and
// returns the kept paths, best first.
std::vector<KeywordPath> match_keyword_files(ContextStore& store, const KeywordStepInput& input, CandidateSet& set);

}  // namespace qz::project_context
