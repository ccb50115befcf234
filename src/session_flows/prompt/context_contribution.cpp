/*
 * Builds the pieces of text that may stand in front of a prompt and settles the order they take.
 * Each contribution made here, with text or without, gets the clock's time and the order of its
 * kind, so a skipped or failed source still sorts beside the included ones. The recall brief is
 * first cut back out of the enriched prompt and then passes the same blank-text test as the other
 * sources.
 */
#include "session_flows/prompt/context_contribution.hpp"

#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"

namespace qz::session_flows {
namespace {

constexpr std::string_view kContributionTarget = "quillarbor_lib::commands::session";

std::string contribution_time(const time::Clock& clock) {
  return time::rfc3339(clock.now(), time::Fraction::kAuto, time::Offset::kZ);
}

}  // namespace

std::string_view context_contribution_kind_text(ContextContributionKind kind) {
  switch (kind) {
    case ContextContributionKind::kDozuvi:
      return "Dozuvi";
    case ContextContributionKind::kDocumentation:
      return "Documentation";
    case ContextContributionKind::kProjectContext:
      return "ProjectContext";
  }
  return "ProjectContext";
}

std::uint32_t context_contribution_order(ContextContributionKind kind) {
  switch (kind) {
    case ContextContributionKind::kProjectContext:
      return 0;
    case ContextContributionKind::kDozuvi:
      return 1;
    case ContextContributionKind::kDocumentation:
      return 2;
  }
  return 2;
}

bool enrichment_block_before(const ContextContribution& left, const ContextContribution& right) {
  if (left.order != right.order) return left.order < right.order;
  // Ranks go through the order function because the enumerators' own values differ from it:
  // comparing them directly would put kDozuvi (0) ahead of kProjectContext (2).
  const auto kind_rank = [](ContextContributionKind kind) { return context_contribution_order(kind); };
  if (left.kind != right.kind) return kind_rank(left.kind) < kind_rank(right.kind);
  return context_contribution_kind_text(left.kind) < context_contribution_kind_text(right.kind);
}

ContextContribution make_context_contribution(ContextContributionKind kind, std::optional<std::string> text,
                                              std::vector<std::string> items, const time::Clock& clock) {
  // Blank text also drops the items, so nothing is cited for a block that is not inserted.
  if (!text || is_blank(*text)) return empty_context_contribution(kind, ContributionStatus::kSkipped, clock);
  return {.text = std::move(*text),
          .items = std::move(items),
          .produced_at = contribution_time(clock),
          .order = context_contribution_order(kind),
          .kind = kind,
          .status = ContributionStatus::kIncluded};
}

ContextContribution empty_context_contribution(ContextContributionKind kind, ContributionStatus status,
                                               const time::Clock& clock) {
  return {.text = {},
          .items = {},
          .produced_at = contribution_time(clock),
          .order = context_contribution_order(kind),
          .kind = kind,
          .status = status};
}

ContextContribution extract_recall_block(std::string_view prompt, std::string_view enriched,
                                         const time::Clock& clock) {
  constexpr auto kKind = ContextContributionKind::kDozuvi;
  if (enriched == prompt) return empty_context_contribution(kKind, ContributionStatus::kSkipped, clock);
  // This test also keeps the subtraction below from wrapping, since a match means the prompt is no
  // longer than the enriched text.
  if (!enriched.ends_with(prompt)) {
    QZ_LOG_WARN(kContributionTarget,
                "[context-composer] recall enrichment did not end with the original prompt; skipped");
    return empty_context_contribution(kKind, ContributionStatus::kSkipped, clock);
  }
  std::string_view block = enriched.substr(0, enriched.size() - prompt.size());
  // With prompt "Fix it" and enriched "Notes\n\nFix it", the first 13 - 6 = 7 characters remain
  // and lose the separator, giving "Notes". Only one separator is removed; a block that was
  // nothing else becomes empty and ends as skipped.
  if (block.size() > 1 && block.ends_with("\n\n")) block.remove_suffix(2);
  return make_context_contribution(kKind, std::string(block), {}, clock);
}

}  // namespace qz::session_flows
