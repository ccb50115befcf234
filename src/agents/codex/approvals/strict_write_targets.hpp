#pragma once
// Write targets as absolute paths: relative ones joined to the command's
// working directory with "/", the null device and duplicated descriptors
// left out, shell-dependent forms (expansions, "~", "-") refused. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/codex/approvals/strict_outcome.hpp"

namespace qz::agents::codex {

// An absolute path: it begins with "/".
[[nodiscard]] bool is_absolute_like_path(std::string_view path);

[[nodiscard]] StrictOutcome<std::vector<std::string>> resolve_strict_write_targets(
    const std::vector<std::string>& targets, const std::optional<std::string>& cwd);

}  // namespace qz::agents::codex
