#pragma once
// A saved spec remembered in the project's recall vault as a short decision
// note: its title, why and approach (shortened), the source files it says it
// will modify and links to the landmines already recorded on them. The
// full checklist stays in the spec. Blocking (the vault's files and the main
// database); the caller holds the vault's lock.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "recall/recall_outcomes.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

inline constexpr std::size_t kSpecNoteSectionCharacters = 500;

// The text whole up to 500 characters, else its first 500 and "…".
[[nodiscard]] std::string truncate_section_text(std::string_view text);

// `notes/decisions/<slug of the name>.md`; Skipped when neither the spec nor
// its name gives a title.
Result<recall::SpecToNoteOutcome, recall::RecallVaultError> harvest_spec_to_note(storage::Database& database,
                                                                                 const std::string& project_path,
                                                                                 const std::string& filename,
                                                                                 std::string_view content);

}  // namespace qz::documentation
