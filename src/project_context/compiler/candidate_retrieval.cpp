#include "project_context/compiler/candidate_retrieval.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/white_space.hpp"
#include "project_context/storage/claim_store.hpp"
#include "project_context/storage/scope_queries.hpp"

namespace qz::project_context {
namespace {

constexpr std::size_t kFullTextTerms = 32;

float keep_larger(float old_value, float new_value) {
  if (std::isnan(old_value) || std::isnan(new_value)) return old_value;
  return std::max(old_value, new_value);
}

std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool has_directory(std::string_view path) { return path.find('/') != std::string_view::npos; }

struct CandidateSet {
  std::vector<ContextCandidate> list;
  std::unordered_map<std::string, std::size_t> index;

  void merge(ContextCandidate found) {
    const auto [at, inserted] = index.try_emplace(found.id, list.size());
    if (inserted) {
      list.push_back(std::move(found));
      return;
    }
    ContextCandidate& held = list[at->second];
    held.lexical_score = keep_larger(held.lexical_score, found.lexical_score);
    held.path_score = keep_larger(held.path_score, found.path_score);
    held.keyword_score = keep_larger(held.keyword_score, found.keyword_score);
    held.hop_distance = std::min(held.hop_distance, found.hop_distance);
    held.path_hit = held.path_hit || found.path_hit;
    held.symbol_hit = held.symbol_hit || found.symbol_hit;
    held.co_change_hit = held.co_change_hit || found.co_change_hit;
    held.landmine_hit = held.landmine_hit || found.landmine_hit;
    held.changed_path_hit = held.changed_path_hit || found.changed_path_hit;
    held.verification_hit = held.verification_hit || found.verification_hit;
  }

  template <class Mark>
  void merge_all(const std::vector<StoredClaim>& claims, Mark mark) {
    for (const auto& claim : claims) {
      ContextCandidate candidate = candidate_of_claim(claim);
      mark(candidate);
      merge(std::move(candidate));
    }
  }
};

}  // namespace

std::optional<std::string> normalize_relative_path(std::string_view path) {
  const std::string_view trimmed = trim_white_space(path);
  if (trimmed.empty() || trimmed.front() == '/' || trimmed.front() == '~' || trimmed.front() == '\\') {
    return std::nullopt;
  }
  if (trimmed.size() >= 2 && trimmed[1] == ':') return std::nullopt;
  std::string text(trimmed);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view segment = std::string_view(text).substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") {
      if (!out.empty()) out += '/';
      out += segment;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> normalize_unique_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    auto normalized = normalize_relative_path(path);
    if (normalized && std::find(out.begin(), out.end(), *normalized) == out.end()) out.push_back(std::move(*normalized));
  }
  return out;
}

std::string_view file_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.find('.'));
}

float path_affinity(const std::vector<std::string>& claim_paths, const std::vector<std::string>& reference_paths) {
  float best = 0.0F;
  for (const auto& a : claim_paths) {
    for (const auto& b : reference_paths) {
      if (a == b) continue;
      const bool same_folder = has_directory(a) == has_directory(b) && folder_of(a) == folder_of(b);
      if (same_folder) return 0.6F;
      // Two dotfiles have an empty stem; that says nothing about them.
      const std::string_view stem = file_stem(a);
      if (!stem.empty() && stem == file_stem(b)) best = 0.4F;
    }
  }
  return best;
}

void merge_context_candidate(std::vector<ContextCandidate>& set, ContextCandidate found) {
  CandidateSet merged{std::move(set), {}};
  for (std::size_t i = 0; i < merged.list.size(); ++i) merged.index.emplace(merged.list[i].id, i);
  merged.merge(std::move(found));
  set = std::move(merged.list);
}

ContextCandidate candidate_of_claim(const StoredClaim& claim) {
  ContextCandidate candidate;
  candidate.id = claim.id;
  candidate.text = claim.claim_text;
  candidate.kind = claim_kind_of(claim.claim_type);
  candidate.authority = claim.authority;
  candidate.state = claim_state_of(claim.status);
  candidate.negative_knowledge = claim.negative_knowledge;
  candidate.confidence = claim.confidence;
  candidate.paths = claim.paths;
  candidate.symbols = claim.symbols;
  candidate.revision = claim.head_commit;
  candidate.source_fingerprint = claim.source_id;
  candidate.invalidated_by = claim.invalidated_by;
  candidate.workspace_key = claim.workspace_key;
  candidate.updated_at = claim.updated_at;
  for (const auto& evidence : claim.evidence) {
    CandidateEvidence ref;
    ref.path = evidence.path;
    ref.revision = evidence.revision;
    if (evidence.line_start && *evidence.line_start > 0) ref.line = static_cast<std::uint32_t>(*evidence.line_start);
    ref.content_hash = evidence.content_hash;
    ref.source_type = evidence.source_type;
    ref.source_uri = evidence.source_uri;
    candidate.evidence.push_back(std::move(ref));
  }
  return candidate;
}

bool has_retrieval_signal(const ContextCandidate& c) {
  const auto scored = [](float value) { return std::isnan(value) || value > 0.0F; };
  return scored(c.lexical_score) || scored(c.path_score) || scored(c.keyword_score) || c.path_hit || c.symbol_hit ||
         c.co_change_hit || c.landmine_hit || c.changed_path_hit || c.verification_hit;
}

std::vector<ContextCandidate> retrieve_context_candidates(ContextStore& store, const RetrievalInput& input) {
  if (input.cap == 0 || input.task == nullptr) return {};
  const std::size_t cap = std::min(input.cap, kRetrievalCandidateCap);
  const auto started = input.now();
  const auto in_budget = [&] { return input.now() - started < input.budget; };
  const TaskClassification& task = *input.task;

  std::vector<std::string> request_paths = normalize_unique_paths(task.mentioned_paths);
  if (request_paths.size() > kRetrievalPathsKept) request_paths.resize(kRetrievalPathsKept);
  std::vector<std::string> changed_paths = normalize_unique_paths(input.live_changed_paths);
  for (const auto& path : input.session_changed_paths) {
    auto normalized = normalize_relative_path(path);
    if (normalized && std::find(changed_paths.begin(), changed_paths.end(), *normalized) == changed_paths.end()) {
      changed_paths.push_back(std::move(*normalized));
    }
  }
  if (changed_paths.size() > kRetrievalPathsKept) changed_paths.resize(kRetrievalPathsKept);

  const std::string& project = input.project_key;
  const std::string& workspace = input.workspace_key;
  CandidateSet set;
  set.merge_all(read_landmine_claims(store, project, workspace, kRetrievalRowsPerRead),
                [](ContextCandidate& c) { c.landmine_hit = true; });
  if (!request_paths.empty() && in_budget()) {
    set.merge_all(read_claims_for_paths(store, project, workspace, request_paths, kRetrievalRowsPerRead),
                  [](ContextCandidate& c) { c.path_hit = true; });
  }
  if (!task.symbols.empty() && in_budget()) {
    set.merge_all(read_claims_for_symbols(store, project, workspace, task.symbols, kRetrievalRowsPerRead),
                  [](ContextCandidate& c) { c.symbol_hit = true; });
  }
  if (!changed_paths.empty() && in_budget()) {
    set.merge_all(read_claims_for_paths(store, project, workspace, changed_paths, kRetrievalRowsPerRead),
                  [](ContextCandidate& c) { c.changed_path_hit = true; });
  }
  if (in_budget()) {
    std::vector<std::string> terms;
    for (const auto* list : {&task.keywords, &task.symbols, &task.error_lines}) {
      for (const auto& term : *list) {
        if (terms.size() < kFullTextTerms) terms.push_back(term);
      }
    }
    std::string query;
    for (const auto& term : terms) query += (query.empty() ? "" : " ") + term;
    if (terms.empty()) query = task.task_text;
    if (!is_blank(query)) {
      const auto found = search_claims_any_term(store, project, workspace, query, kRetrievalRowsPerRead);
      const std::size_t n = found.size();
      for (std::size_t i = 0; i < n; ++i) {
        ContextCandidate candidate = candidate_of_claim(found[i]);
        candidate.lexical_score =
            n == 1 ? 1.0F : 1.0F - 0.65F * static_cast<float>(i) / static_cast<float>(n - 1);
        set.merge(std::move(candidate));
      }
    }
  }

  std::vector<std::string> seeds = request_paths;
  for (const auto& path : changed_paths) {
    if (std::find(seeds.begin(), seeds.end(), path) == seeds.end()) seeds.push_back(path);
  }
  if (seeds.size() > kRetrievalPathsKept) seeds.resize(kRetrievalPathsKept);
  if (!seeds.empty() && in_budget()) {
    const auto partners = read_co_changed_paths(store, project, seeds, kRetrievalRowsPerRead);
    if (!partners.empty()) {
      set.merge_all(read_claims_for_paths(store, project, workspace, partners, kRetrievalRowsPerRead),
                    [](ContextCandidate& c) {
                      c.hop_distance = 1;
                      c.co_change_hit = true;
                    });
    }
  }

  for (auto& candidate : set.list) {
    candidate.path_score = path_affinity(candidate.paths, request_paths);
    candidate.verification_hit = candidate.verification_hit || candidate.kind == ClaimKind::kVerification;
    candidate.changed_path_hit =
        candidate.changed_path_hit || std::any_of(candidate.paths.begin(), candidate.paths.end(), [&](const auto& p) {
          return std::find(changed_paths.begin(), changed_paths.end(), p) != changed_paths.end();
        });
    candidate.landmine_hit =
        candidate.landmine_hit || candidate.negative_knowledge || candidate.kind == ClaimKind::kLandmine;
  }
  std::vector<ContextCandidate> kept;
  for (auto& candidate : set.list) {
    if (kept.size() >= cap) break;
    if (has_retrieval_signal(candidate)) kept.push_back(std::move(candidate));
  }
  return kept;
}

}  // namespace qz::project_context
