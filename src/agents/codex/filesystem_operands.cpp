/*
 * Lets a command's path operands through unchanged when there is at least one, and otherwise fails
 * with a message naming the command; the operands' contents are not looked at.
 */
#include "agents/codex/filesystem_operands.hpp"

#include <fmt/format.h>

namespace qz::agents::codex {

Result<std::vector<std::string>, std::string> require_filesystem_operands(std::string_view command,
                                                                         std::vector<std::string> operands) {
  if (operands.empty()) return fail(fmt::format("{} is missing a filesystem operand", command));
  return operands;
}

}  // namespace qz::agents::codex
