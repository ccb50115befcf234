/*
 * Maps origin and type word to a fixed weight; the origin is decided first, so a linked meta-vault
 * `landmine` gets 1, not 5.
 */
#include "recall/recall_note_weight.hpp"

namespace qz::recall {

std::uint32_t recall_note_kind_weight(RecallNoteOrigin origin, std::string_view note_type) {
  if (origin == RecallNoteOrigin::kLinkedMetaVaultNote) return 1;
  if (note_type == "landmine") return 5;
  if (note_type == "module" || note_type == "decision" || note_type == "db-table" ||
      note_type == "provider-handbook") {
    return 3;
  }
  if (note_type == "pattern") return 2;
  return 0;
}

}  // namespace qz::recall
