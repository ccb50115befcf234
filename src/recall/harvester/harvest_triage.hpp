#pragma once
// Whether a commit is worth a recall note, decided from the commit alone
// before any model is asked: opted out, nothing changed, only generated
// output, only translations or only documentation are skipped; the rest get
// a note type from the paths and the subject.

#include <optional>
#include <string_view>

#include "recall/harvester/commit_show.hpp"
#include "recall/index/parsed_note.hpp"

namespace qz::recall {

struct HarvestTriage {
  // The skip reason the harvest log records; none when the commit is harvested.
  std::optional<std::string_view> skip_reason = {};
  NoteType note_type = NoteType::kDecision;
};

// A message line holding "[no-recall]", or a line that trimmed is
// "[no-recall]" in any case.
[[nodiscard]] bool has_no_recall_marker(std::string_view message);

[[nodiscard]] HarvestTriage triage_commit_for_harvest(const GitCommitInfo& commit);

}  // namespace qz::recall
