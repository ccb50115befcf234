/*
 * Merges context blocks into the text sent ahead of a prompt and works out what of the
 * project-context packet got through. Composition sorts the contributions, then takes them one by
 * one, carrying the keys, bullets, digests and character count of earlier ones along to decide
 * whether the next still adds something and fits. The list of placed blocks it returns is the
 * input of the delivery summary, which in turn is what gets recorded with the engine.
 */
#include "session_flows/prompt/prompt_composition.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/compiler/text_tokens.hpp"

namespace qz::session_flows {
namespace {

constexpr std::string_view kCompositionTarget = "quillarbor_lib::project_context::compiler::compose";

std::uint32_t budget_of(const ContributionBudgets& budgets, ContextContributionKind kind) {
  switch (kind) {
    case ContextContributionKind::kProjectContext:
      return budgets.project_context;
    case ContextContributionKind::kDozuvi:
      return budgets.recall;
    case ContextContributionKind::kDocumentation:
      return budgets.documentation;
  }
  // Reached only for a value outside the enumerators above. With a budget of 0, such a
  // contribution is dropped as too long.
  return 0;
}

// The text trimmed, with every bullet line ("- " after optional leading
// white space) whose word tokens repeat an earlier bullet's removed; the
// token lists seen join `seen`.
std::string drop_repeated_bullets(std::string_view text, std::vector<std::vector<std::string>>& seen) {
  std::string kept;
  std::string_view rest = trim_white_space(text);
  bool first = true;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Lines end in a bare newline afterwards, so the same text with CRLF and with LF endings gives
    // the same digest later.
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view body = line;
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
    bool keep = true;
    if (body.size() >= 2 && body.starts_with("- ")) {
      std::vector<std::string> tokens = project_context::text_tokens(body);
      if (!tokens.empty()) {
        // Whole token lists are compared, order included, so the same words in another order count
        // as a new bullet. A bullet without tokens is neither compared nor remembered and stays.
        if (std::find(seen.begin(), seen.end(), tokens) != seen.end()) {
          keep = false;
        } else {
          seen.push_back(std::move(tokens));
        }
      }
    }
    if (keep) {
      if (!first) kept += '\n';
      kept.append(line);
      first = false;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Trimmed again because removing the first or last bullet can leave blank lines at the edge. The
  // result is empty when nothing but repeated bullets was there.
  return std::string(trim_white_space(kept));
}

bool all_keys_seen(const std::vector<std::string>& keys, const std::vector<std::string>& seen) {
  // Without the check on keys, all_of would be true for an empty list and every contribution that
  // cites nothing would be dropped.
  if (keys.empty() || seen.empty()) return false;
  return std::all_of(keys.begin(), keys.end(),
                     [&](const std::string& key) { return std::find(seen.begin(), seen.end(), key) != seen.end(); });
}

ComposedPrompt compose_contributions(std::string_view prompt, std::vector<ContextContribution> contributions,
                                     const ContributionBudgets& budgets) {
  if (budgets.combined == 0) return {.text = std::string(prompt), .placed = {}};
  // The order decides who wins: the earlier block keeps a shared bullet and has first call on the
  // combined budget. The sort is stable, so contributions that compare equal stay in the order
  // given.
  std::stable_sort(contributions.begin(), contributions.end(), enrichment_block_before);
  ComposedPrompt composed;
  std::vector<std::string> seen_keys;
  std::vector<std::vector<std::string>> seen_bullets;
  std::unordered_set<std::string> seen_digests;
  std::uint64_t used = 0;
  for (auto& contribution : contributions) {
    if (contribution.status != ContributionStatus::kIncluded || is_blank(contribution.text)) continue;
    // The items a contribution cites are its keys: one whose every item an
    // earlier one already brought adds nothing.
    if (all_keys_seen(contribution.items, seen_keys)) continue;
    std::string cleaned = drop_repeated_bullets(contribution.text, seen_bullets);
    if (cleaned.empty()) continue;
    std::string digest = crypto::sha256_hex(cleaned);
    if (seen_digests.contains(digest)) continue;
    const std::size_t chars = utf8_char_count(cleaned);
    if (chars > budget_of(budgets, contribution.kind)) {
      QZ_LOG_WARN(kCompositionTarget, "context contribution from {} exceeded its own budget ({} chars); dropped",
                  context_contribution_kind_text(contribution.kind), chars);
      continue;
    }
    // A later, smaller contribution may still fit.
    if (used + chars > budgets.combined) continue;
    // Digests and keys are entered only here, past every check, so a skipped contribution does not
    // make a later one look like a repeat by either measure.
    seen_digests.insert(std::move(digest));
    for (const auto& key : contribution.items) {
      if (std::find(seen_keys.begin(), seen_keys.end(), key) == seen_keys.end()) seen_keys.push_back(key);
    }
    // Neither the blank line after a block nor the prompt itself is counted. With a combined
    // budget of 24000 and 21000 used, a block of 3000 still fits and one of 3001 does not.
    used += chars;
    composed.text.append(cleaned);
    composed.text.append("\n\n");
    composed.placed.push_back({.kind = contribution.kind,
                               .chars = static_cast<std::uint32_t>(chars),
                               .items = std::move(contribution.items)});
  }
  composed.text.append(prompt);
  return composed;
}

}  // namespace

ContributionBudgets contribution_budgets(const settings::AppSettings& settings) {
  // The kinds together may ask for more than the combined budget allows, so both limits matter: at
  // the lowest combined value, 8000, a packet of 9000 characters passes its own limit and is still
  // left out. The documentation value is clamped before 128 is added, which gives 12000 to 50128
  // and cannot overflow.
  return {.combined = std::clamp<std::uint32_t>(settings.project_context.combined_context_budget_chars, 8000, 50000),
          .project_context = 12000,
          .recall = 12000,
          .documentation =
              std::clamp<std::uint32_t>(settings.documentation_context_budget_chars, 11872, 50000) + 128};
}

ComposedPrompt compose_prompt_with_packet(std::string_view prompt, std::vector<ContextContribution> contributions,
                                          const ContributionBudgets& budgets) {
  try {
    // The contributions are given away here, but the prompt is only viewed, so it is still intact
    // for the fallback. A partly built text is lost with the exception and cannot be sent.
    return compose_contributions(prompt, std::move(contributions), budgets);
  } catch (const std::exception&) {
    QZ_LOG_ERROR(kCompositionTarget, "project context composition panicked; sending the original prompt");
    return {.text = std::string(prompt), .placed = {}};
  }
}

std::optional<PacketDeliverySummary> summarize_packet_delivery(
    const ComposedPrompt& composed, const std::vector<project_context::PacketCitation>& candidates,
    bool activation_notice_placed) {
  std::unordered_set<std::string> placed_items;
  std::uint32_t chars = 0;
  bool any_packet = false;
  for (const auto& placed : composed.placed) {
    if (placed.kind != ContextContributionKind::kProjectContext) continue;
    any_packet = true;
    chars += placed.chars;
    placed_items.insert(placed.items.begin(), placed.items.end());
  }
  // Tested by flag and not by citations, so a placed block that matches no candidate still gives a
  // summary, with its characters and an empty citation list.
  if (!any_packet) return std::nullopt;
  PacketDeliverySummary summary{.citations = {}, .chars = chars, .activation_notice_placed = activation_notice_placed};
  for (const auto& citation : candidates) {
    if (placed_items.contains(citation.id)) summary.citations.push_back(citation);
  }
  return summary;
}

std::vector<project_context::PacketCitation> packet_citations(const std::vector<project_context::PacketPart>& parts) {
  std::vector<project_context::PacketCitation> citations;
  for (const auto& part : parts) citations.insert(citations.end(), part.citations.begin(), part.citations.end());
  return citations;
}

std::optional<std::string> settle_packet_delivery(project_context::PromptContextEngine* engine,
                                                  std::string_view session_id,
                                                  std::optional<project_context::PacketDelivery> delivery,
                                                  std::optional<std::string> packet_text) {
  // The text wins when both are given: the delivery is then ignored. A null engine is accepted and
  // simply records nothing.
  if (packet_text) return packet_text;
  if (delivery && engine != nullptr) engine->record_packet_delivery(session_id, *delivery);
  return std::nullopt;
}

}  // namespace qz::session_flows
