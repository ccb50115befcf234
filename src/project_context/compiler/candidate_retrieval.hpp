#pragma once
// Retrieval, the first phase of a packet compilation: the store's claims
// that bear on a task, one candidate per claim in first-seen order (no
// ranking), each with the signals that found it. Steps in order: landmines
// (always), the task's paths, its symbols, the workspace's changed paths, a
// full-text search, the files whose paths carry the task's words, the files
// changed in the same commits as the seed paths (the task's, the changed
// and the keyword-matched ones), the two rings of graph neighbours, and the
// verification evidence when the task is one to verify; then the final
// signals, the drop of candidates without any, and the cut to the cap. A step whose turn comes after the time
// budget is skipped; a failed store read yields no rows. Blocking.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/compiler/candidate_set.hpp"
#include "project_context/compiler/context_candidate.hpp"
#include "project_context/compiler/retrieval_plan.hpp"
#include "project_context/compiler/verification_evidence.hpp"
#include "project_context/engine/prompt_context_engine.hpp"

namespace qz::project_context {

class ContextStore;
struct StoredClaim;

inline constexpr std::size_t kRetrievalCandidateCap = 120;
inline constexpr std::uint32_t kRetrievalRowsPerRead = 40;
inline constexpr std::size_t kRetrievalPathsKept = 48;

struct RetrievalInput {
  std::string project_key = {};
  std::string workspace_key = {};
  const TaskClassification* task = nullptr;
  TaskType type = TaskType::kMixed;
  TaskRisk risk = TaskRisk::kLow;
  std::vector<std::string> live_changed_paths = {};
  std::vector<std::string> session_changed_paths = {};
  // The checkout's identity, for the runtime proofs of its exact version.
  LiveCheckoutState checkout = {};
  std::size_t cap = kRetrievalCandidateCap;
  std::chrono::nanoseconds budget{0};
  // The clock the budget is measured on.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

[[nodiscard]] std::vector<ContextCandidate> retrieve_context_candidates(ContextStore& store,
                                                                        const RetrievalInput& input);

// A workspace-relative path in canonical form ("\" as "/", "./" and empty
// segments dropped), or nothing for an absolute path ("/..." or "~..."), a
// drive letter, a ".." segment or an empty text.
[[nodiscard]] std::optional<std::string> normalize_relative_path(std::string_view path);
// The accepted paths in canonical form, each once, in first-seen order.
[[nodiscard]] std::vector<std::string> normalize_unique_paths(const std::vector<std::string>& paths);
// A file path beneath `root`, relative to it: the root's components ("/" and
// "\" both separate, "." ignored, a drive letter in any case) must lead the
// path's, and what follows them is joined with "/". Nothing when the path
// does not start with the root, is the root itself, or climbs with "..".
// Lexical: no link is resolved.
[[nodiscard]] std::optional<std::string> workspace_relative_path(std::string_view root, std::string_view path);

// The part of the last segment before its first "."; empty for a dotfile.
[[nodiscard]] std::string_view file_stem(std::string_view path);

// The best pair of distinct paths: 0.6 in one folder, else 0.4 for one
// non-empty stem, else 0.
[[nodiscard]] float path_affinity(const std::vector<std::string>& claim_paths,
                                  const std::vector<std::string>& reference_paths);

// Adds the claim as a new candidate or merges the signals into the one
// already found for its id.
void merge_context_candidate(std::vector<ContextCandidate>& set, ContextCandidate found);

[[nodiscard]] ContextCandidate candidate_of_claim(const StoredClaim& claim);

// The paths of the graph nodes within `depth` (1 or 2) edges of the nodes
// (48 nodes read), in the store's order, each once, the excluded ones left
// out; at most 40.
[[nodiscard]] std::vector<std::string> graph_neighbour_paths(ContextStore& store, std::string_view project_key,
                                                             std::string_view workspace_key,
                                                             const std::vector<std::string>& node_ids,
                                                             std::uint32_t depth,
                                                             const std::set<std::string, std::less<>>& excluded);

// Whether the verification step runs: in the verification phase always,
// otherwise when the task's retrieval plan has extra steps.
[[nodiscard]] bool runs_verification_step(const TaskClassification& task, TaskType type, TaskRisk risk);

// Whether the candidate carries any signal at all (a NaN score counts).
[[nodiscard]] bool has_retrieval_signal(const ContextCandidate& candidate);

}  // namespace qz::project_context
