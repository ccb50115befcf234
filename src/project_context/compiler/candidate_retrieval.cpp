/*
 * Collects candidates by running a fixed series of store reads into one CandidateSet, which joins
 * repeated finds of a claim by id. Paths are brought to one canonical form first, because later
 * steps compare them as plain strings. The request, changed and keyword-matched paths then become
 * the seeds for the co-change, graph and verification steps, so those must run after the keyword
 * match. A last pass derives signals from each candidate's own data before filtering. Apart from
 * the landmine read, steps ask a shared budget check before they start.
 */
#include "project_context/compiler/candidate_retrieval.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <unordered_map>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/compiler/keyword_files.hpp"
#include "project_context/compiler/verification_evidence.hpp"
#include "project_context/graph/graph_records.hpp"
#include "project_context/store/claim_store.hpp"
#include "project_context/store/retrieval_reads.hpp"
#include "project_context/store/scope_queries.hpp"

namespace qz::project_context {
namespace {

// Limits on the terms joined into the full-text query, the nodes requested per graph read, and the
// paths taken from one such read.
constexpr std::size_t kFullTextTerms = 32;
constexpr std::uint32_t kGraphNodesRead = 48;
constexpr std::size_t kGraphPathsPerRing = 40;

void push_once(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// A NaN on either side leaves the old value, so a NaN already held is not replaced by a later
// number.
float keep_larger(float old_value, float new_value) {
  if (std::isnan(old_value) || std::isnan(new_value)) return old_value;
  return std::max(old_value, new_value);
}

std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Tells "/x" from "x": folder_of gives an empty folder for both.
bool has_directory(std::string_view path) { return path.find('/') != std::string_view::npos; }

}  // namespace

// Works segment by segment: ".\src//a.cpp" becomes "src/a.cpp". A ".." is refused rather than
// resolved, so even "src/../a.cpp" yields nothing. Root and home forms are caught before the
// split, since dropping empty segments would turn "/etc" into "etc".
std::optional<std::string> normalize_relative_path(std::string_view path) {
  const std::string_view trimmed = trim_white_space(path);
  if (trimmed.empty() || trimmed.front() == '/' || trimmed.front() == '~' || trimmed.front() == '\\') {
    return std::nullopt;
  }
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
    // A text that ends in a separator gets one more round with an empty segment, which is skipped;
    // this break then ends the loop.
    if (end == text.size()) break;
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  // A drive letter is refused also when "." or doubled separators hid it,
  // and whatever the first character's bytes: "é:x" is a drive form too.
  const std::size_t first = decode_utf8_at(out, 0).length;
  if (first < out.size() && out[first] == ':') return std::nullopt;
  return out;
}

namespace {

// A path's components: "/" first when it starts at a root, then its names,
// without empty or "." ones.
std::vector<std::string_view> path_components(std::string_view path) {
  // The parts are views into the argument, so its storage must outlive them. The leading "/" entry
  // keeps "/work" and "work" apart when components are compared.
  std::vector<std::string_view> parts;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (!path.empty() && separator(path.front())) parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !separator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// Only drive letters ignore case, so "C:" equals "c:" while "Src" and "src" stay different on
// every platform.
bool same_component(std::string_view a, std::string_view b) {
  const auto drive = [](std::string_view part) {
    return part.size() == 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0])) != 0;
  };
  if (drive(a) && drive(b)) {
    return std::tolower(static_cast<unsigned char>(a[0])) == std::tolower(static_cast<unsigned char>(b[0]));
  }
  return a == b;
}

}  // namespace

// Comparing whole components keeps "/work/app2" from passing as a path beneath "/work/app". With
// root "C:\work", the path "c:/work/src/a.cpp" gives "src/a.cpp".
std::optional<std::string> workspace_relative_path(std::string_view root, std::string_view path) {
  const auto root_parts = path_components(root);
  const auto parts = path_components(path);
  if (parts.size() < root_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (!same_component(root_parts[i], parts[i])) return std::nullopt;
  }
  std::string relative;
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
    // A "/" can turn up here only when the root has no components, so an empty root does not
    // accept absolute paths.
    if (parts[i] == "/" || parts[i] == "..") return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += to_valid_utf8(parts[i]);
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

// Refused paths are dropped silently, and duplicates are judged after normalizing: "src\a.cpp" and
// "./src/a.cpp" leave one entry.
std::vector<std::string> normalize_unique_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    auto normalized = normalize_relative_path(path);
    if (normalized && std::find(out.begin(), out.end(), *normalized) == out.end()) out.push_back(std::move(*normalized));
  }
  return out;
}

// Cutting at the first dot gives "foo.test.cpp" the stem "foo", which pairs a test with "foo.cpp".
std::string_view file_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.find('.'));
}

// Measures nearness, so identical paths are skipped rather than scored. "src/a.cpp" and
// "src/b.cpp" give 0.6, "src/foo.cpp" and "tests/foo.test.cpp" give 0.4. Since 0.6 is the highest
// result the search can stop there, while a stem match must go on looking for a shared folder. Two
// files without any directory count as sharing one.
float path_affinity(const std::vector<std::string>& claim_paths, const std::vector<std::string>& reference_paths) {
  float best = 0.0F;
  for (const auto& a : claim_paths) {
    for (const auto& b : reference_paths) {
      if (a == b) continue;
      const bool same_folder = has_directory(a) == has_directory(b) && folder_of(a) == folder_of(b);
      if (same_folder) return 0.6F;
      // Dotfiles all have the empty stem, so any two of them share it.
      if (file_stem(a) == file_stem(b)) best = 0.4F;
    }
  }
  return best;
}

// Assigns rather than merges, so it belongs on a fresh candidate before that goes into a set. The
// lexical and path scores are left alone.
void RetrievalReason::apply_to(ContextCandidate& c) const {
  c.keyword_score = keyword_score;
  c.hop_distance = hop_distance;
  c.path_hit = path_hit;
  c.symbol_hit = symbol_hit;
  c.co_change_hit = co_change_hit;
  c.changed_path_hit = changed_path_hit;
  c.verification_hit = verification_hit;
  c.landmine_hit = landmine_hit;
}

// The index maps an id to its position in the list, which holds only while the list is neither
// reordered nor shortened. For a known id only the signals are combined: larger scores, the
// smaller hop distance, flags joined with "or". The text, state and paths of the first find stay.
void CandidateSet::merge(ContextCandidate found) {
  const auto [at, inserted] = index_.try_emplace(found.id, list_.size());
  if (inserted) {
    list_.push_back(std::move(found));
    return;
  }
  ContextCandidate& held = list_[at->second];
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

void CandidateSet::merge_claims(const std::vector<StoredClaim>& claims, const RetrievalReason& reason) {
  for (const auto& claim : claims) {
    ContextCandidate candidate = candidate_of_claim(claim);
    reason.apply_to(candidate);
    merge(std::move(candidate));
  }
}

// Rebuilds the whole set on each call, which also joins duplicates already in it. For many
// additions, use one CandidateSet directly.
void merge_context_candidate(std::vector<ContextCandidate>& set, ContextCandidate found) {
  CandidateSet merged;
  for (auto& held : set) merged.merge(std::move(held));
  merged.merge(std::move(found));
  set = std::move(merged.list());
}

// Copies the claim's data and sets no retrieval signal; callers add those. The revision comes from
// the claim's head commit and the source fingerprint from its source id.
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
    ref.symbol = evidence.symbol;
    // A missing, zero or negative start line leaves the reference's line at its default, which
    // also keeps a negative number out of the unsigned cast.
    if (evidence.line_start && *evidence.line_start > 0) ref.line = static_cast<std::uint32_t>(*evidence.line_start);
    ref.content_hash = evidence.content_hash;
    ref.source_type = evidence.source_type;
    ref.source_uri = evidence.source_uri;
    candidate.evidence.push_back(std::move(ref));
  }
  return candidate;
}

// Hop distance is not a signal. A claim found only through a graph ring is kept only if the last
// pass gives it something more, such as a path score from a neighbouring file.
bool has_retrieval_signal(const ContextCandidate& c) {
  const auto scored = [](float value) { return std::isnan(value) || value > 0.0F; };
  return scored(c.lexical_score) || scored(c.path_score) || scored(c.keyword_score) || c.path_hit || c.symbol_hit ||
         c.co_change_hit || c.landmine_hit || c.changed_path_hit || c.verification_hit;
}

std::vector<std::string> graph_neighbour_paths(ContextStore& store, std::string_view project_key,
                                               std::string_view workspace_key, const std::vector<std::string>& node_ids,
                                               std::uint32_t depth,
                                               const std::set<std::string, std::less<>>& excluded) {
  std::vector<std::string> paths;
  // Nodes without a path are skipped and do not count towards the path limit.
  for (auto& node : read_graph_view(store, project_key, workspace_key, node_ids, depth, kGraphNodesRead)) {
    if (!node.path || excluded.contains(*node.path)) continue;
    if (std::find(paths.begin(), paths.end(), *node.path) != paths.end()) continue;
    paths.push_back(std::move(*node.path));
    if (paths.size() >= kGraphPathsPerRing) break;
  }
  return paths;
}

bool runs_verification_step(const TaskClassification& task, TaskType type, TaskRisk risk) {
  return task.phase == "verification" || !plan_retrieval_steps(type, risk).extra_steps.empty();
}

std::vector<ContextCandidate> retrieve_context_candidates(ContextStore& store, const RetrievalInput& input) {
  // Without a cap or a task there is nothing to do, and the store is not read.
  if (input.cap == 0 || input.task == nullptr) return {};
  const std::size_t cap = std::min(input.cap, kRetrievalCandidateCap);
  const auto started = input.now();
  // The comparison is strict, so the default budget of zero skips every step guarded by it and
  // leaves only the landmine read. The check is made between steps; it does not interrupt a read
  // under way.
  const auto in_budget = [&] { return input.now() - started < input.budget; };
  const TaskClassification& task = *input.task;

  std::vector<std::string> request_paths = normalize_unique_paths(task.mentioned_paths);
  if (request_paths.size() > kRetrievalPathsKept) request_paths.resize(kRetrievalPathsKept);
  std::vector<std::string> changed_paths = normalize_unique_paths(input.live_changed_paths);
  // Session paths follow the live ones, so the cut below drops them first.
  for (const auto& path : input.session_changed_paths) {
    auto normalized = normalize_relative_path(path);
    if (normalized) push_once(changed_paths, std::move(*normalized));
  }
  if (changed_paths.size() > kRetrievalPathsKept) changed_paths.resize(kRetrievalPathsKept);

  const std::string& project = input.project_key;
  const std::string& workspace = input.workspace_key;
  CandidateSet set;
  set.merge_claims(read_landmine_claims(store, project, workspace, kRetrievalRowsPerRead), {.landmine_hit = true});
  if (!request_paths.empty() && in_budget()) {
    set.merge_claims(read_claims_for_paths(store, project, workspace, request_paths, kRetrievalRowsPerRead),
                     {.path_hit = true});
  }
  if (!task.symbols.empty() && in_budget()) {
    set.merge_claims(read_claims_for_symbols(store, project, workspace, task.symbols, kRetrievalRowsPerRead),
                     {.symbol_hit = true});
  }
  if (!changed_paths.empty() && in_budget()) {
    set.merge_claims(read_claims_for_paths(store, project, workspace, changed_paths, kRetrievalRowsPerRead),
                     {.changed_path_hit = true});
  }
  if (in_budget()) {
    // Keywords come first and can crowd out the rest: 20 keywords, 10 symbols and 5 error lines
    // leave room for only 2 of the error lines. The raw task text is searched only when all three
    // lists are empty.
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
      const auto found = search_claims_text(store, project, workspace, query, kRetrievalRowsPerRead);
      const std::size_t n = found.size();
      for (std::size_t i = 0; i < n; ++i) {
        ContextCandidate candidate = candidate_of_claim(found[i]);
        // Turns the position in the result into a score from 1.0 down to 0.35; five rows give 1.0,
        // 0.8375, 0.675, 0.5125 and 0.35. A single row is handled apart because n - 1 would divide
        // by zero.
        candidate.lexical_score =
            n == 1 ? 1.0F : 1.0F - 0.65F * static_cast<float>(i) / static_cast<float>(n - 1);
        set.merge(std::move(candidate));
      }
    }
  }
  std::vector<std::string> keyword_paths;
  if (in_budget()) {
    for (auto& found : match_keyword_files(
             store, {.project_key = project, .workspace_key = workspace, .task = &task, .in_budget = in_budget}, set)) {
      keyword_paths.push_back(std::move(found.path));
    }
  }

  // The order sets the priority under the cut: 30 request paths and 30 other changed paths keep
  // all of the first, 18 of the second and no keyword path.
  std::vector<std::string> seeds = request_paths;
  for (const auto* list : {&changed_paths, &keyword_paths}) {
    for (const auto& path : *list) push_once(seeds, path);
  }
  if (seeds.size() > kRetrievalPathsKept) seeds.resize(kRetrievalPathsKept);
  if (!seeds.empty() && in_budget()) {
    const auto partners = read_co_changed_paths(store, project, seeds, kRetrievalRowsPerRead);
    if (!partners.empty()) {
      // In the reranker, the co-change bonus of 0.6 outweighs the 0.35 charged for one hop.
      set.merge_claims(read_claims_for_paths(store, project, workspace, partners, kRetrievalRowsPerRead),
                       {.hop_distance = 1, .co_change_hit = true});
    }
  }
  if (!seeds.empty() && in_budget()) {
    // The workspace key is part of the node id, so each seed is also looked up under the empty key
    // to reach nodes recorded without a workspace.
    std::vector<std::string> node_ids;
    for (const auto& seed : seeds) {
      push_once(node_ids, build_graph_node_id(NodeKind::kFile, project, workspace, seed));
      if (!workspace.empty()) push_once(node_ids, build_graph_node_id(NodeKind::kFile, project, "", seed));
    }
    std::set<std::string, std::less<>> excluded(seeds.begin(), seeds.end());
    const auto first_ring = graph_neighbour_paths(store, project, workspace, node_ids, 1, excluded);
    // The second read starts from the same nodes with depth 2 and can meet the first ring again;
    // excluding those paths leaves only new ones.
    excluded.insert(first_ring.begin(), first_ring.end());
    if (!first_ring.empty()) {
      set.merge_claims(read_claims_for_paths(store, project, workspace, first_ring, kRetrievalRowsPerRead),
                       {.hop_distance = 1});
    }
    // The wider ring is read only while the set is small: below 60 candidates at the full cap of
    // 120. Candidates the final filter will drop count here too.
    if (set.size() < cap / 2 && in_budget()) {
      const auto second_ring = graph_neighbour_paths(store, project, workspace, node_ids, 2, excluded);
      if (!second_ring.empty()) {
        set.merge_claims(read_claims_for_paths(store, project, workspace, second_ring, kRetrievalRowsPerRead),
                         {.hop_distance = 2});
      }
    }
  }
  if (runs_verification_step(task, input.type, input.risk) && in_budget()) {
    retrieve_verification_evidence(store,
                                   {.project_key = project,
                                    .workspace_key = workspace,
                                    .verification_phase = task.phase == "verification",
                                    .version = live_checkout_version(input.checkout),
                                    .changed_paths = &changed_paths,
                                    .seed_paths = &seeds,
                                    .in_budget = in_budget},
                                   set);
  }

  // Runs after all merges because these signals depend on a candidate's own paths and kind, not on
  // the step that found it. A claim from the text search therefore still gets its changed-path
  // flag. Keyword files count half: a shared folder there gives 0.5 * 0.6 = 0.3, less than the 0.4
  // for a stem shared with a request path.
  for (auto& candidate : set.list()) {
    candidate.path_score = keep_larger(path_affinity(candidate.paths, request_paths),
                                       0.5F * path_affinity(candidate.paths, keyword_paths));
    candidate.verification_hit = candidate.verification_hit || candidate.kind == ClaimKind::kVerification ||
                                 !candidate.verification_recipe_ids.empty();
    candidate.changed_path_hit =
        candidate.changed_path_hit || std::any_of(candidate.paths.begin(), candidate.paths.end(), [&](const auto& p) {
          return std::find(changed_paths.begin(), changed_paths.end(), p) != changed_paths.end();
        });
    candidate.landmine_hit =
        candidate.landmine_hit || candidate.negative_knowledge || candidate.kind == ClaimKind::kLandmine;
  }
  std::vector<ContextCandidate> kept;
  for (auto& candidate : set.list()) {
    // Only kept candidates count towards the cap. The list is in first-seen order, so the cut
    // falls on the finds of the later steps.
    if (kept.size() >= cap) break;
    if (has_retrieval_signal(candidate)) kept.push_back(std::move(candidate));
  }
  return kept;
}

}  // namespace qz::project_context
