#pragma once
// From the selected notes to the brief put in front of a prompt: old notes
// relabelled as freshness, bodies read from the vault, the brief rendered in
// sections by authority and fitted to its token budget by dropping the
// least binding notes first (landmines never).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time/clock.hpp"
#include "recall/enricher/recall_vault.hpp"

namespace qz::recall {

// A selection verified before today minus `threshold_days` (UTC) becomes
// freshness; landmines stay; 0 switches it off.
void demote_stale_selections(std::vector<RecallSelection>& selections, const std::vector<RecallCandidate>& candidates,
                             std::uint32_t threshold_days, const time::Clock& clock = time::system_clock());

// One body per selection whose note was gathered (others are dropped); an
// unreadable note shows its title.
[[nodiscard]] std::vector<RecallNoteBody> hydrate_brief_items(const std::filesystem::path& vault_root,
                                                              const std::vector<RecallCandidate>& candidates,
                                                              const std::vector<RecallSelection>& selections);

// The first `characters` characters and "…" when the text is longer.
[[nodiscard]] std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t characters);

// Pure. Opens with "<!-- RECALL BRIEF (auto-injected; project memory) -->",
// ends with "<!-- /RECALL BRIEF -->" (no final line feed).
[[nodiscard]] std::string render_recall_brief(const std::vector<RecallNoteBody>& items,
                                              const std::optional<std::string>& manifest,
                                              const std::optional<std::string>& journal);

// Tokens are bytes / 4, rounded up. Nothing to show gives an empty brief.
[[nodiscard]] RecallBrief assemble_recall_brief(const std::vector<RecallNoteBody>& items,
                                                std::optional<std::string> manifest,
                                                std::optional<std::string> journal, std::uint32_t token_budget);

}  // namespace qz::recall
