/*
 * Parses one note file and flattens it into the project context's record, with enums turned into
 * their words.
 */
#include "recall/index/recall_evidence_parser.hpp"

#include "recall/index/parsed_note.hpp"

namespace qz::recall {

// The optional is filled on every return, because `parse_note` replaces defects with defaults.
std::optional<project_context::RecallNoteRecord> recall_evidence_note(std::string_view text,
                                                                     std::string_view fallback_id) {
  const auto parsed = parse_note(text, fallback_id);
  project_context::RecallNoteRecord note;
  note.id = parsed.id;
  note.title = parsed.title;
  note.body = parsed.body;
  note.type = std::string(note_type_text(parsed.type));
  // Takes the bare level word, so a `:qualifier` on the trust does not reach the record.
  note.trust = std::string(trust_level_text(parsed.trust));
  note.severity = parsed.severity;
  note.status = std::string(note_status_text(parsed.status));
  // A `last_verified` that is no calendar day, such as the zero default in `ParsedNote`, gives way
  // to the discovery date.
  note.verified = parsed.last_verified.ok() ? parsed.last_verified : parsed.discovered;
  note.source_paths = parsed.source_paths;
  note.source_commits = parsed.source_commits;
  note.prior_occurrences = parsed.prior_occurrences.size();
  note.body_digest = compute_note_body_hash(parsed);
  return note;
}

}  // namespace qz::recall
