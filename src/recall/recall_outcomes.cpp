/*
 * Renders the harvesters' outcomes as text for the log. Each `debug_form` visits its variant with
 * one lambda per alternative, so an alternative added without a matching lambda stops the build.
 * Ids, reasons and landmine entries go through `debug_quote`.
 */
#include "recall/recall_outcomes.hpp"

#include <fmt/format.h>

#include "core/overload.hpp"
#include "core/text_debug.hpp"

namespace qz::recall {

std::string debug_form(const SpecToNoteOutcome& outcome) {
  return std::visit(
      Overload{
          [](const spec_to_note_outcome::Written& w) {
            // The separator goes before every item but the first: no items give `[]`, two give
            // `["l1", "l2"]`.
            std::string landmines = "[";
            for (std::size_t i = 0; i < w.linked_landmines.size(); ++i) {
              if (i > 0) landmines += ", ";
              landmines += debug_quote(w.linked_landmines[i]);
            }
            landmines += "]";
            // Doubled braces are fmt's escape for literal ones; id `n1` without landmines prints
            // `Written { note_id: "n1", linked_landmines: [] }`.
            return fmt::format("Written {{ note_id: {}, linked_landmines: {} }}", debug_quote(w.note_id), landmines);
          },
          [](const spec_to_note_outcome::Skipped& s) {
            return fmt::format("Skipped {{ reason: {} }}", debug_quote(s.reason));
          },
      },
      outcome);
}

std::string debug_form(const ParityToLandmineOutcome& outcome) {
  // `std::visit` needs the same return type from every lambda, which is why the plain word
  // `Skipped` is wrapped in a `std::string`.
  return std::visit(
      Overload{
          [](const parity_to_landmine_outcome::Created& c) {
            return fmt::format("Created {{ note_id: {} }}", debug_quote(c.note_id));
          },
          [](const parity_to_landmine_outcome::Recurrence& r) {
            return fmt::format("Recurrence {{ note_id: {}, bumped_to_recurring: {} }}", debug_quote(r.note_id),
                               r.bumped_to_recurring);
          },
          [](const parity_to_landmine_outcome::Superseded& s) {
            return fmt::format("Superseded {{ old_note_id: {}, new_note_id: {} }}", debug_quote(s.old_note_id),
                               debug_quote(s.new_note_id));
          },
          [](const parity_to_landmine_outcome::Skipped&) { return std::string("Skipped"); },
      },
      outcome);
}

}  // namespace qz::recall
