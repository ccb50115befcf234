/*
 * Finds indexed files whose paths carry the task's words and adds what is known of them to the
 * candidate set. The task yields lower-case keywords, the store returns paths for them, and each
 * path is scored again here, sorted and cut to the best twelve. The hashes of the kept paths are
 * read in one call; then, path by path, the stored claims are merged first and a generated
 * file-map candidate after them, both carrying the path's score.
 */
#include "project_context/compiler/keyword_files.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/compiler/retrieval_plan.hpp"
#include "project_context/compiler/text_tokens.hpp"
#include "project_context/store/claim_store.hpp"
#include "project_context/store/retrieval_reads.hpp"
#include "project_context/store/store_database.hpp"

namespace qz::project_context {
namespace {

// More paths are read than are kept, so the scoring below picks the best twelve out of up to 128.
constexpr std::uint32_t kIndexedPathsRead = 128;
constexpr std::uint32_t kClaimsPerPath = 8;
constexpr std::size_t kFileMapDigits = 24;

// Lower-casing comes before the distinct check, so "Login" and "login" count once and can match
// the lower-cased path.
void push_keyword(std::string_view text, std::vector<std::string>& keywords) {
  push_distinct_term(to_full_unicode_lower(text), keywords);
}

// The IEEE total order: a NaN of either sign sorts beyond every number.
std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // Flipping the lower 31 bits of a negative float reverses its order, since a larger magnitude
  // must give a smaller key. -0.0 becomes -1, just under the 0 of +0.0.
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

}  // namespace

std::vector<std::string> task_path_keywords(const TaskClassification& task) {
  std::vector<std::string> keywords;
  for (const auto* list : {&task.keywords, &task.symbols}) {
    for (const auto& text : *list) push_keyword(text, keywords);
  }
  // The raw task text is split when neither list gave a usable term, not to top up a short list.
  if (keywords.empty()) {
    for (const auto& token : text_tokens(task.task_text)) push_keyword(token, keywords);
  }
  // Symbols were appended after keywords, so they are cut first: 10 keywords and 5 symbols leave 2
  // symbols.
  if (keywords.size() > kKeywordLimit) keywords.resize(kKeywordLimit);
  return keywords;
}

std::optional<float> score_keyword_path(std::string_view path, const std::vector<std::string>& keywords) {
  if (keywords.empty()) return std::nullopt;
  const std::string lower = to_full_unicode_lower(path);
  const std::string_view stem = file_stem(lower);
  int stem_hits = 0;
  int segment_hits = 0;
  for (const auto& keyword : keywords) {
    // A stem hit rules out a segment hit for the same keyword, so a keyword adds at most 2 and the
    // score cannot pass 1.
    if (stem.find(keyword) != std::string_view::npos) {
      ++stem_hits;
    } else if (lower.find(keyword) != std::string::npos) {
      // A keyword without "/" found in the path lies inside one segment.
      const std::string_view whole(lower);
      std::size_t start = 0;
      // A keyword such as "src/auth" can be in the path yet in no single segment, and then adds
      // nothing. After the last slash, end is the path's size, so start moves past it and the loop
      // stops.
      while (start <= whole.size()) {
        const std::size_t end = std::min(whole.find('/', start), whole.size());
        if (whole.substr(start, end - start).find(keyword) != std::string_view::npos) {
          ++segment_hits;
          break;
        }
        start = end + 1;
      }
    }
  }
  if (stem_hits == 0 && segment_hits == 0) return std::nullopt;
  // For "src/auth/login.cpp" and the keywords login, auth and timeout: one stem hit and one
  // segment hit give (1 + 2) / 6 = 0.5. One segment hit among 12 keywords gives 1/24, which is
  // raised to 0.15.
  const float score = static_cast<float>(segment_hits + 2 * stem_hits) / static_cast<float>(2 * keywords.size());
  return std::clamp(score, 0.15F, 1.0F);
}

ContextCandidate file_map_candidate(std::string_view project_key, std::string_view workspace_key,
                                    const std::string& path, float score,
                                    const std::optional<std::string>& content_hash) {
  std::string identity(project_key);
  // The zero byte keeps the parts apart: without it "ab" + "c" and "a" + "bc" would give the same
  // id.
  identity += '\0';
  identity += workspace_key;
  identity += '\0';
  identity += path;
  const std::string digits = crypto::sha256_hex(identity).substr(0, kFileMapDigits);
  std::optional<std::string> hash;
  // A blank hash counts as unknown, which makes the candidate provisional with an empty
  // fingerprint.
  if (content_hash && !is_blank(*content_hash)) hash = std::string(trim_white_space(*content_hash));
  const std::string now = now_rfc3339();

  ContextCandidate candidate;
  candidate.id = "file-map-" + digits;
  candidate.kind = ClaimKind::kStructure;
  candidate.authority = 6;
  candidate.state = hash ? ClaimState::kVerified : ClaimState::kProvisional;
  // A score of 0.5 gives 0.65 + 0.125 = 0.775.
  candidate.confidence = std::clamp(0.65F + 0.25F * score, 0.65F, 0.9F);
  candidate.text = "Indexed file `" + path + "` matches this task's path keywords.";
  candidate.paths = {path};
  candidate.source_fingerprint = hash.value_or("");
  candidate.workspace_key = std::string(workspace_key);
  candidate.updated_at = now;
  CandidateEvidence evidence;
  evidence.path = path;
  evidence.revision = hash;
  evidence.content_hash = hash;
  evidence.source_type = "file_map";
  evidence.source_uri = "file:" + path;
  candidate.evidence = {std::move(evidence)};
  candidate.keyword_score = score;
  return candidate;
}

std::vector<KeywordPath> match_keyword_files(ContextStore& store, const KeywordStepInput& input, CandidateSet& set) {
  if (input.task == nullptr) return {};
  const std::vector<std::string> keywords = task_path_keywords(*input.task);
  if (keywords.empty()) return {};
  std::vector<KeywordPath> scored;
  for (auto& path : search_indexed_paths(store, input.project_key, input.workspace_key, keywords, kIndexedPathsRead)) {
    if (const auto score = score_keyword_path(path, keywords)) scored.push_back({std::move(path), *score});
  }
  // Equal scores fall back to path order, so the cut to twelve does not depend on the order the
  // store returned.
  std::sort(scored.begin(), scored.end(), [](const KeywordPath& a, const KeywordPath& b) {
    const auto ka = total_order_key(a.score);
    const auto kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    return a.path < b.path;
  });
  if (scored.size() > kKeywordPathsKept) scored.resize(kKeywordPathsKept);

  std::vector<std::string> kept_paths;
  for (const auto& item : scored) kept_paths.push_back(item.path);
  const auto hashes = read_file_hashes(store, input.project_key, input.workspace_key, kept_paths);
  for (const auto& item : scored) {
    // Once the budget is spent the remaining paths add no candidates, but they are still returned.
    // An empty function means no budget check.
    if (input.in_budget && !input.in_budget()) break;
    set.merge_claims(read_claims_for_paths(store, input.project_key, input.workspace_key, {item.path}, kClaimsPerPath),
                     {.keyword_score = item.score});
    std::optional<std::string> hash;
    if (const auto found = hashes.find(item.path); found != hashes.end()) hash = found->second;
    set.merge(file_map_candidate(input.project_key, input.workspace_key, item.path, item.score, hash));
  }
  return scored;
}

}  // namespace qz::project_context
