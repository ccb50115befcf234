#pragma once
// Recall notes as the project context's recall evidence reads them: each
// note file parsed by the one note reader. Handed to the context manager when
// the application builds it.

#include "project_context/evidence/curated_sources.hpp"

namespace qz::recall {

// A note file's text as the recall evidence reads it (`fallback_id` when it
// names none).
[[nodiscard]] std::optional<project_context::RecallNoteRecord> recall_evidence_note(std::string_view text,
                                                                                   std::string_view fallback_id);

}  // namespace qz::recall
