#include "recall/enricher/brief_assembly.hpp"

#include <limits>
#include <map>

#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/vault_files.hpp"

namespace qz::recall {
namespace {

constexpr std::string_view kBriefTarget = "quillarbor_lib::recall::enricher";
constexpr std::size_t kNoteCharacters = 600;

constexpr std::string_view kSectionTitles[] = {"CONSTRAINTS — obey", "LANDMINES — stop and check",
                                               "WHERE TO LOOK — live, fetch current", "PRIOR ART / WHY", "FRESHNESS"};

// Lower goes first when the brief is too long; landmines never go.
std::optional<int> drop_priority(RecallAuthority authority) {
  switch (authority) {
    case RecallAuthority::kFreshness: return 0;
    case RecallAuthority::kPriorArt: return 1;
    case RecallAuthority::kWhereToLook: return 2;
    case RecallAuthority::kConstraint: return 3;
    case RecallAuthority::kLandmine: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view without_trailing_white_space(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

void demote_stale_selections(std::vector<RecallSelection>& selections, const std::vector<RecallCandidate>& candidates,
                             std::uint32_t threshold_days, const time::Clock& clock) {
  if (threshold_days == 0) return;
  const auto cutoff = std::chrono::sys_days(local_date(clock)) - std::chrono::days(threshold_days);
  std::map<std::string, std::string, std::less<>> verified;
  for (const auto& candidate : candidates) verified.emplace(candidate.note_key, candidate.last_verified);
  for (auto& selection : selections) {
    if (selection.authority == RecallAuthority::kLandmine) continue;
    const auto found = verified.find(selection.note_key);
    if (found == verified.end()) continue;
    const auto date = parse_note_date(found->second);
    if (date && std::chrono::sys_days(*date) < cutoff) selection.authority = RecallAuthority::kFreshness;
  }
}

std::vector<RecallNoteBody> hydrate_brief_items(const std::filesystem::path& vault_root,
                                                const std::vector<RecallCandidate>& candidates,
                                                const std::vector<RecallSelection>& selections) {
  std::map<std::string, const RecallCandidate*, std::less<>> by_key;
  for (const auto& candidate : candidates) by_key.emplace(candidate.note_key, &candidate);
  std::vector<RecallNoteBody> items;
  for (const auto& selection : selections) {
    const auto found = by_key.find(selection.note_key);
    if (found == by_key.end()) continue;
    const RecallCandidate& candidate = *found->second;
    RecallNoteBody item{.selection = selection,
                        .title = candidate.title,
                        .body = candidate.title,
                        .file_path = candidate.file_path,
                        .trust = candidate.trust};
    if (auto note = read_vault_note(vault_root, candidate.file_path)) {
      item.body = std::move(note->body);
    } else {
      QZ_LOG_DEBUG(kBriefTarget, "[recall.enrich] body read failed for {}: {} — using title as fallback",
                   candidate.file_path, note.error().display());
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t characters) {
  std::size_t cut = 0;
  for (std::size_t seen = 0; seen < characters && cut < text.size(); ++seen) cut += utf8_sequence_length(text, cut);
  if (cut >= text.size()) return std::string(text);
  return std::string(text.substr(0, cut)) + "…";
}

std::string render_recall_brief(const std::vector<RecallNoteBody>& items, const std::optional<std::string>& manifest,
                                const std::optional<std::string>& journal) {
  std::string text = "<!-- RECALL BRIEF (auto-injected; project memory) -->\n";
  if (manifest) text += "\n## Project manifest\n\n" + std::string(without_trailing_white_space(*manifest)) + "\n";
  for (std::size_t section = 0; section < std::size(kSectionTitles); ++section) {
    bool headed = false;
    for (const auto& item : items) {
      if (static_cast<std::size_t>(item.selection.authority) != section) continue;
      if (!headed) {
        text += "\n## [" + std::string(kSectionTitles[section]) + "]\n\n";
        headed = true;
      }
      text += "### " + item.title + " _(note:" + item.selection.note_key + " • " + item.file_path +
              " • trust:" + item.trust + ")_\n";
      if (item.selection.reason) text += "> _Why here:_ " + *item.selection.reason + "\n";
      const std::string_view body = trim_white_space(item.body);
      if (!body.empty()) text += "\n" + truncate_chars_with_ellipsis(body, kNoteCharacters) + "\n";
    }
  }
  if (journal) {
    text += "\n## Recent activity (from journal)\n\n" + std::string(without_trailing_white_space(*journal)) + "\n";
  }
  text += "\n<!-- /RECALL BRIEF -->";
  return text;
}

RecallBrief assemble_recall_brief(const std::vector<RecallNoteBody>& items, std::optional<std::string> manifest,
                                  std::optional<std::string> journal, std::uint32_t token_budget) {
  RecallBrief brief;
  if (items.empty() && !manifest && !journal) return brief;
  constexpr std::uint32_t kUnlimited = std::numeric_limits<std::uint32_t>::max() / 4;
  const std::size_t character_budget = token_budget > kUnlimited ? std::numeric_limits<std::size_t>::max()
                                                                  : std::size_t{token_budget} * 4;
  std::vector<RecallNoteBody> working = items;
  brief.text = render_recall_brief(working, manifest, journal);
  while (brief.text.size() > character_budget) {
    std::optional<std::size_t> victim;
    for (std::size_t i = 0; i < working.size(); ++i) {
      const auto priority = drop_priority(working[i].selection.authority);
      if (priority && (!victim || *priority < *drop_priority(working[*victim].selection.authority))) victim = i;
    }
    if (!victim) {
      if (manifest) manifest = truncate_chars_with_ellipsis(*manifest, token_budget);
      if (journal) journal = truncate_chars_with_ellipsis(*journal, token_budget);
      brief.text = render_recall_brief(working, manifest, journal);
      break;
    }
    brief.dropped.push_back(working[*victim].selection.note_key);
    working.erase(working.begin() + static_cast<std::ptrdiff_t>(*victim));
    brief.text = render_recall_brief(working, manifest, journal);
  }
  for (const auto& item : working) brief.injected.push_back(item.selection.note_key);
  const std::size_t tokens = (brief.text.size() + 3) / 4;
  brief.tokens = static_cast<std::uint32_t>(std::min<std::size_t>(tokens, std::numeric_limits<std::uint32_t>::max()));
  return brief;
}

}  // namespace qz::recall
