/*
 * Builds the shell line that runs a hook script, quoting its path so that /bin/sh takes it as one
 * literal word.
 */
#include "agents/hook_command.hpp"

namespace qz::agents {

std::string shell_single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string hook_command(const std::filesystem::path& script) {
  return "/bin/sh " + shell_single_quoted(script.string());
}

}  // namespace qz::agents
