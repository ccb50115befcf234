#pragma once
// The candidate set of one retrieval: candidates in the order they were
// first found, one per claim id, with an index by id. A second sighting of
// a claim merges its signals into the candidate already held and discards
// the newly read claim. Each retrieval step adds to the set through a
// `RetrievalReason` of its own.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "project_context/compiler/context_candidate.hpp"

namespace qz::project_context {

struct StoredClaim;

// The signals one store read gives every claim it returns.
struct RetrievalReason {
  float keyword_score = 0.0F;
  std::uint8_t hop_distance = 0;
  bool path_hit = false;
  bool symbol_hit = false;
  bool co_change_hit = false;
  bool changed_path_hit = false;
  bool verification_hit = false;
  bool landmine_hit = false;

  void apply_to(ContextCandidate& candidate) const;
};

class CandidateSet {
 public:
  void merge(ContextCandidate found);
  void merge_claims(const std::vector<StoredClaim>& claims, const RetrievalReason& reason);
  [[nodiscard]] std::size_t size() const { return list_.size(); }
  [[nodiscard]] std::vector<ContextCandidate>& list() { return list_; }

 private:
  std::vector<ContextCandidate> list_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace qz::project_context
