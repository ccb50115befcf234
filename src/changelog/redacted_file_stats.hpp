#pragma once
// A turn's changed-file list as the changelog stores it: every path with
// its secrets redacted, the status and line counts as they were.

#include <vector>

#include "git/evidence/turn_git_evidence.hpp"

namespace qz::changelog {

[[nodiscard]] std::vector<git::TurnFileStat> redact_turn_file_stats(const std::vector<git::TurnFileStat>& stats);

}  // namespace qz::changelog
