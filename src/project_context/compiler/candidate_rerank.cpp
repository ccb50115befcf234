/*
 * Turns the signals retrieval set on a candidate into one additive score, then places candidates
 * one by one on that score less penalties. The entry point hands the scorer and tokenizer to a
 * shared helper and works on the entries it returns. Verification candidates also go through the
 * command check, which needs the task; without a task, that part and the phase bonuses drop out.
 */
#include "project_context/compiler/candidate_rerank.hpp"

#include <algorithm>
#include <array>

#include "core/time/time_text.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "project_context/compiler/rerank_scoring.hpp"
#include "project_context/compiler/text_tokens.hpp"
#include "project_context/compiler/value_gate.hpp"

namespace qz::project_context {
namespace {

// Indexed by the numeric value of the task's risk; .at() throws std::out_of_range if the enum
// gains a value without a weight here.
constexpr std::array<float, 4> kLandmineWeights = {2.2F, 2.64F, 3.3F, 4.4F};
constexpr std::array<std::string_view, 15> kVerificationCommands = {
    "cargo test", "cargo clippy", "cargo nextest", "tsc",          "typecheck", "type-check", "vitest", "jest",
    "pnpm test",  "npm test",     "npm run test",  "yarn test",    "pytest",    "go test",    "lint"};
constexpr std::array<std::string_view, 5> kServerWords = {"dev", "serve", "start", "deploy", "preview"};

float verification_type_weight(TaskType type) {
  switch (type) {
    case TaskType::kFix:
    case TaskType::kTest:
    case TaskType::kBuild:
    case TaskType::kRelease:
      return 1.8F;
    default:
      return 1.2F;
  }
}

bool holds_verification_command(std::string_view text) {
  return std::any_of(kVerificationCommands.begin(), kVerificationCommands.end(),
                     [&](std::string_view command) { return text.find(command) != std::string_view::npos; });
}

bool is_live_change(const ContextCandidate& candidate, const RerankContext& context) {
  return std::any_of(candidate.paths.begin(), candidate.paths.end(), [&](const std::string& path) {
    return std::find(context.live_changed_paths.begin(), context.live_changed_paths.end(), path) !=
           context.live_changed_paths.end();
  });
}

// A new timestamp earns 0.3, falling linearly to 0 at 90 days: 45 days give 0.3 * (1 - 0.5) =
// 0.15, the same as a text that does not parse. A future timestamp counts as zero days old.
float freshness(std::string_view updated_at, std::chrono::system_clock::time_point now) {
  const auto parsed = time::parse_rfc3339(updated_at);
  if (!parsed) return 0.15F;
  const auto days = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::hours>(now - *parsed).count() / 24);
  return 0.3F * std::clamp(1.0F - static_cast<float>(days) / 90.0F, 0.0F, 1.0F);
}

}  // namespace

// Matches substrings, so "dev" is found in "develop". Only the task's side is folded; the word
// must already be lower case.
bool task_mentions_word(const TaskClassification& task, std::string_view word) {
  if (to_full_unicode_lower(task.task_text).find(word) != std::string::npos) return true;
  for (const auto* list : {&task.keywords, &task.commands}) {
    for (const auto& entry : *list) {
      if (to_full_unicode_lower(entry).find(word) != std::string::npos) return true;
    }
  }
  return false;
}

float verification_command_weight(const ContextCandidate& candidate, const TaskClassification& task) {
  const std::string lowered = to_full_unicode_lower(candidate.text);
  const std::vector<std::string> spans = extract_command_spans(lowered);
  float weight = 0.0F;
  // The whole text is searched only when it has no spans: once there are spans, a command named in
  // the prose around them earns nothing. Several matches still add 2 only once.
  if (std::any_of(spans.begin(), spans.end(), [](const std::string& span) { return holds_verification_command(span); })) {
    weight = 2.0F;
  } else if (spans.empty() && holds_verification_command(lowered)) {
    weight = 2.0F;
  }
  if (lowered.find("ci job") != std::string::npos) weight += 1.0F;
  bool penalised = false;
  // Server words cost 2 once per candidate, however many spans hold them. Replacing ':' lets
  // "dev:web" match as "dev". A word the task mentions is passed over and the search goes on.
  for (const auto& span : spans) {
    if (penalised) break;
    std::string separated = span;
    std::replace(separated.begin(), separated.end(), ':', ' ');
    for (const std::string_view word : split_white_space(separated)) {
      if (std::find(kServerWords.begin(), kServerWords.end(), word) == kServerWords.end()) continue;
      if (task_mentions_word(task, word)) continue;
      weight -= 2.0F;
      penalised = true;
      break;
    }
  }
  if (is_risky_install_command(lowered) && !task_mentions_word(task, "install")) weight -= 3.0F;
  return weight;
}

float score_context_candidate(const ContextCandidate& c, const RerankContext& context) {
  float score = c.lexical_score + 0.8F * c.path_score;
  if (c.path_hit) score += 2.5F;
  if (c.symbol_hit) score += 2.0F;
  if (c.changed_path_hit) score += 1.8F;
  if (c.co_change_hit) score += 0.6F;
  score += c.keyword_score;
  if (c.negative_knowledge || c.landmine_hit || c.kind == ClaimKind::kLandmine) {
    score += kLandmineWeights.at(static_cast<std::size_t>(context.risk));
  }
  const bool verification = c.verification_hit || c.kind == ClaimKind::kVerification;
  if (verification) {
    score += verification_type_weight(context.type);
    if (context.task != nullptr) score += verification_command_weight(c, *context.task);
  }
  score += 0.4F * static_cast<float>(c.authority) / 6.0F;
  score += std::clamp(static_cast<float>(c.confidence), 0.0F, 1.0F);
  if (!c.workspace_key.empty() && c.workspace_key == context.live_workspace_key) score += 0.5F;
  // Without a task the optional is empty and equals neither phase name. The conditional yields a
  // temporary, which the const reference keeps alive.
  const std::optional<std::string>& phase = context.task ? context.task->phase : std::nullopt;
  // These add to the bonuses above: a changed path earns 1.8 + 1.8 in this phase, and 5.1 in all
  // when it is also a live change.
  if (phase == "impact") {
    if (c.changed_path_hit) score += 1.8F;
    if (c.co_change_hit) score += 0.6F;
    if (is_live_change(c, context)) score += 1.5F;
  } else if (phase == "verification" && verification && is_live_change(c, context)) {
    score += 1.5F;
  }
  score += freshness(c.updated_at, context.now);
  score -= 0.35F * static_cast<float>(c.hop_distance);
  if (c.state == ClaimState::kProvisional) score -= 0.5F;
  return score;
}

std::vector<ContextCandidate> rerank_context_candidates(std::vector<ContextCandidate> candidates,
                                                        const RerankContext& context) {
  // Sorting by id first keeps the result independent of the order in which retrieval found the
  // candidates.
  std::sort(candidates.begin(), candidates.end(),
            [](const ContextCandidate& a, const ContextCandidate& b) { return a.id < b.id; });
  auto entries = score_rerank_candidates(
      std::move(candidates), [](const ContextCandidate& c) -> std::string_view { return c.text; },
      [&](const ContextCandidate& c) { return score_context_candidate(c, context); },
      [](std::string_view text) { return text_tokens(text); });
  std::vector<ContextCandidate> ordered;
  ordered.reserve(entries.size());
  while (!entries.empty()) {
    std::size_t best = 0;
    float best_value = 0.0F;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& entry = entries[i];
      // A base of 6.0 with length factor 0.2 and redundancy 0.5 gives 6.0 - 0.2 - 0.75 = 5.05. On
      // a tie the earlier entry stays, and the i == 0 case lets a negative value win.
      const float value = entry.base_score - entry.length_factor - 1.5F * entry.redundancy;
      if (i == 0 || value > best_value) {
        best = i;
        best_value = value;
      }
    }
    auto picked = std::move(entries[best]);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(best));
    // Redundancy is the largest overlap with any placed candidate, so comparing with the newest
    // one is enough. Entries without words are never penalised for overlap.
    for (auto& entry : entries) {
      if (entry.words.empty() || picked.words.empty()) continue;
      entry.redundancy = std::max(entry.redundancy, token_jaccard(entry.words, picked.words));
    }
    ordered.push_back(std::move(picked.candidate));
  }
  return ordered;
}

}  // namespace qz::project_context
