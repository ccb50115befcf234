#pragma once
// Outcomes of the recall harvesters, logged in debug form
// ("[recall.spec_to_note] <outcome>", "[recall.parity_to_landmine] <outcome>").

#include <string>
#include <variant>
#include <vector>

namespace qz::recall {

namespace spec_to_note_outcome {
struct Written {
  std::string note_id;
  std::vector<std::string> linked_landmines;
};
struct Skipped { std::string reason; };
}  // namespace spec_to_note_outcome

// Result of turning a saved spec into a recall note.
using SpecToNoteOutcome = std::variant<spec_to_note_outcome::Written, spec_to_note_outcome::Skipped>;

namespace parity_to_landmine_outcome {
struct Created { std::string note_id; };
struct Recurrence {
  std::string note_id;
  bool bumped_to_recurring = false;
};
struct Superseded {
  std::string old_note_id;
  std::string new_note_id;
};
struct Skipped {};
}  // namespace parity_to_landmine_outcome

// Result of recording a parity finding as a landmine note.
using ParityToLandmineOutcome =
    std::variant<parity_to_landmine_outcome::Created, parity_to_landmine_outcome::Recurrence,
                 parity_to_landmine_outcome::Superseded, parity_to_landmine_outcome::Skipped>;

// `Written { note_id: "n1", linked_landmines: ["l1", "l2"] }`, `Skipped { reason: "..." }`.
std::string debug_form(const SpecToNoteOutcome& outcome);
// `Created { note_id: "n1" }`, `Recurrence { note_id: "n1", bumped_to_recurring: true }`, ..., `Skipped`.
std::string debug_form(const ParityToLandmineOutcome& outcome);

}  // namespace qz::recall
