#pragma once
// The STRICT inspection's check that a command whose write set is the paths
// it names does name one. Pure.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::agents::codex {

// The operands unchanged when there is one; else "{command} is missing a
// filesystem operand".
[[nodiscard]] Result<std::vector<std::string>, std::string> require_filesystem_operands(
    std::string_view command, std::vector<std::string> operands);

}  // namespace qz::agents::codex
