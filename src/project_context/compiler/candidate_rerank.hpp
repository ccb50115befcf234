#pragma once
// Reranking: every retrieval candidate scored for the task, then ordered
// greedily so that each next one is the best left after a penalty for its
// length and its overlap with those already placed. Nothing is dropped.
// Single-precision arithmetic throughout. Pure apart from today's date.

#include <chrono>
#include <string>
#include <vector>

#include "project_context/compiler/context_candidate.hpp"
#include "project_context/compiler/retrieval_plan.hpp"
#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

struct RerankContext {
  const TaskClassification* task = nullptr;
  TaskType type = TaskType::kMixed;
  TaskRisk risk = TaskRisk::kLow;
  std::string live_workspace_key = {};
  std::vector<std::string> live_changed_paths = {};
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

[[nodiscard]] float score_context_candidate(const ContextCandidate& candidate, const RerankContext& context);
// Between -5 and 3: quoted verification commands raise it, server or
// deployment commands the task never asked for and risky installs lower it.
[[nodiscard]] float verification_command_weight(const ContextCandidate& candidate, const TaskClassification& task);
[[nodiscard]] bool task_mentions_word(const TaskClassification& task, std::string_view word);

[[nodiscard]] std::vector<ContextCandidate> rerank_context_candidates(std::vector<ContextCandidate> candidates,
                                                                      const RerankContext& context);

}  // namespace qz::project_context
