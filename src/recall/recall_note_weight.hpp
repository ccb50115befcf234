#pragma once
// How much the spec writer's recall context section wants to keep a note when
// it must shorten itself (added to the note's trust weight).

#include <cstdint>
#include <string_view>

namespace qz::recall {

// How a note came into the section.
enum class RecallNoteOrigin : std::uint8_t {
  kMatchedBySourcePath,  // its recorded source paths match the spec's paths
  kLinkedMetaVaultNote,  // a meta-vault note that a matched note links to
};

// A linked meta-vault note weighs 1 whatever its type; otherwise by the exact
// type word: "landmine" 5; "module", "decision", "db-table",
// "provider-handbook" 3; "pattern" 2; anything else 0.
std::uint32_t recall_note_kind_weight(RecallNoteOrigin origin, std::string_view note_type);

}  // namespace qz::recall
