/*
 * Builds seeded notes in memory and, for co-change pairs and hotspots, writes them to the vault.
 * Each builder starts from the same base note, then adds an id slugged from its subject, the tags
 * and a body. The id carries neither date nor count, so the same subject gives the same id on a
 * later run, which is what lets the absent-only write recognise it. Decision notes are only built
 * here; writing them is left to the caller.
 */
#include "recall/seed/seed_notes.hpp"

#include <algorithm>
#include <ctime>

#include "core/white_space.hpp"
#include "recall/index/note_slug.hpp"
#include "recall/recall_time.hpp"
#include "recall/vault/vault_files.hpp"

namespace qz::recall {
namespace {

// Both dates come from a single reading of the clock, so a new note has equal discovered and
// last_verified dates even when built around midnight.
ParsedNote seeded_note(NoteType type, std::string trust_text, const time::Clock& clock) {
  ParsedNote note;
  note.type = type;
  note.trust = TrustLevel::kSeeded;
  note.trust_text = std::move(trust_text);
  note.discovered = utc_date(clock);
  note.last_verified = note.discovered;
  return note;
}

// The limit counts items looked at, not files written: with 30 pairs, a limit of 25 and 4 notes
// already present among the first 25, 21 are written and the last 5 are not tried. Items are taken
// in the order given, so the caller's sorting decides which ones count. An error returns at once,
// and files written before it stay on disk.
template <class Item, class Build>
Result<std::int64_t, RecallVaultError> write_first(const std::filesystem::path& vault_root,
                                                   const std::vector<Item>& items, std::size_t limit, Build build) {
  std::int64_t written = 0;
  for (std::size_t i = 0; i < std::min(limit, items.size()); ++i) {
    QZ_TRY(const bool fresh, write_note_if_absent(vault_root, build(items[i])));
    if (fresh) ++written;
  }
  return written;
}

}  // namespace

ParsedNote build_decision_note(std::string_view title, std::string body, const time::Clock& clock) {
  ParsedNote note = seeded_note(NoteType::kDecision, "seeded:first-feature", clock);
  const std::string_view trimmed = trim_white_space(title);
  note.title = trimmed.empty() ? std::string("First feature") : std::string(trimmed);
  // The slug is taken from the final title, after trimming and the blank fallback, so titles that
  // differ only in outer white space share one id.
  note.id = "decision-" + slugify_note_id(note.title);
  note.body = std::move(body);
  note.tags = {"seed", "seeded:first-feature", "decision"};
  return note;
}

ParsedNote build_cochange_note(const CoChangePair& pair, const time::Clock& clock) {
  ParsedNote note = seeded_note(NoteType::kPattern, "seeded:cochange", clock);
  // The order of the two paths is part of the id, so a pair must arrive in the same order on each
  // run to be recognised as already seeded.
  note.id = "pattern-cochange-" + slugify_note_id(pair.a) + "-" + slugify_note_id(pair.b);
  note.title = "`" + pair.a + "` and `" + pair.b + "` change together";
  note.source_paths = {pair.a, pair.b};
  note.tags = {"seed", "seeded:cochange", "pattern"};
  note.body = "## What\n\n`" + pair.a + "` and `" + pair.b + "` were committed together **" +
              std::to_string(pair.count) +
              "** times in recent history. Whenever you touch one, check whether the other needs a matching "
              "change.\n\n_This note was seeded automatically from `git log` co-change analysis (trust: inferred). "
              "The Harvester will supersede it when a real commit produces a more specific note._\n";
  return note;
}

ParsedNote build_hotspot_note(const BugfixHotspot& hotspot, const time::Clock& clock) {
  ParsedNote note = seeded_note(NoteType::kLandmine, "seeded:hotspot-bugfix", clock);
  note.id = "landmine-hotspot-" + slugify_note_id(hotspot.path);
  note.title = "`" + hotspot.path + "` is a recurrent bugfix hotspot";
  note.source_paths = {hotspot.path};
  // A single entry is recorded whatever the hotspot's count; the count itself appears in the body
  // text only.
  note.prior_occurrences = {{"seeded-" + utc_stamp(clock), note.discovered, hotspot.path}};
  note.tags = {"seed", "seeded:hotspot-bugfix", "landmine"};
  note.body = "## What\n\n`" + hotspot.path + "` has received **" + std::to_string(hotspot.count) +
              "** bugfix commits in the recent history walked at seed time. Treat changes here with care; a future "
              "spec touching this path should verify which bug class kept biting.\n\n_Seeded from `git log` "
              "bugfix-cluster analysis (trust: inferred). Superseded when a real harvest run produces a specific "
              "landmine note._\n";
  return note;
}

Result<std::int64_t, RecallVaultError> seed_cochange_pattern_notes(const std::filesystem::path& vault_root,
                                                                   const std::vector<CoChangePair>& pairs,
                                                                   const time::Clock& clock) {
  // The lambda may capture the clock by reference because write_first calls it before returning
  // and does not keep it.
  return write_first(vault_root, pairs, 25, [&](const CoChangePair& pair) { return build_cochange_note(pair, clock); });
}

Result<std::int64_t, RecallVaultError> seed_hotspot_landmine_notes(const std::filesystem::path& vault_root,
                                                                   const std::vector<BugfixHotspot>& hotspots,
                                                                   const time::Clock& clock) {
  return write_first(vault_root, hotspots, 10,
                     [&](const BugfixHotspot& hotspot) { return build_hotspot_note(hotspot, clock); });
}

}  // namespace qz::recall
