#pragma once
// The mechanical check of a harvested note against its commit: the
// code-like tokens of the body (paths, snake_case and CamelCase names,
// dotted names) that occur in neither a changed path nor a changed line are
// flagged. It never rejects a note; the harvest lowers the note's trust and
// logs what was flagged.

#include <string>
#include <string_view>
#include <vector>

#include "recall/harvester/commit_show.hpp"

namespace qz::recall {

struct FidelityReport {
  // Lower-cased, in order of first appearance, each once.
  std::vector<std::string> flagged;
  [[nodiscard]] bool any_flagged() const { return !flagged.empty(); }
};

// The code references of a body, lower-cased (ASCII), each once, in order.
[[nodiscard]] std::vector<std::string> note_code_references(std::string_view body);

[[nodiscard]] FidelityReport check_note_fidelity(std::string_view body, const GitCommitInfo& commit);

}  // namespace qz::recall
