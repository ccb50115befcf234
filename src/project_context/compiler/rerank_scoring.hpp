#pragma once
// The scoring pass of the context compiler's rerank step: each retrieval
// candidate with its base score, its word set and a length factor that
// weighs long statements down, ready for the reranker's greedy picks (which
// raise `redundancy` as they go).

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf8.hpp"

namespace qz::project_context {

template <class Candidate>
struct ScoredCandidate {
  Candidate candidate;
  std::vector<std::string> words;  // distinct lowercase words, stop words left out, sorted
  float base_score = 0.0F;
  float length_factor = 0.0F;
  float redundancy = 0.0F;
};

// min(characters × 0.0015, 1.2) in 32-bit arithmetic: capped from 800
// characters on.
[[nodiscard]] inline float rerank_length_factor(std::string_view text) {
  return std::min(static_cast<float>(utf8_char_count(text)) * 0.0015F, 1.2F);
}

// One record per candidate, in their order, each candidate moved in.
// `text_of` gives the statement the packet prints for a candidate,
// `base_score` the reranker's base score and `words_of` the compiler's word
// extraction; each text is measured and split once.
template <class Candidate, class TextOf, class BaseScore, class WordsOf>
std::vector<ScoredCandidate<Candidate>> score_rerank_candidates(std::vector<Candidate> candidates, TextOf text_of,
                                                                BaseScore base_score, WordsOf words_of) {
  std::vector<ScoredCandidate<Candidate>> scored;
  scored.reserve(candidates.size());
  for (Candidate& candidate : candidates) {
    const float score = base_score(candidate);
    const std::string_view text = text_of(candidate);
    const float length_factor = rerank_length_factor(text);
    std::vector<std::string> words = words_of(text);
    scored.push_back({std::move(candidate), std::move(words), score, length_factor, 0.0F});
  }
  return scored;
}

}  // namespace qz::project_context
