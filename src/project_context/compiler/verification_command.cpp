#include "project_context/compiler/verification_command.hpp"

#include <vector>

namespace qz::project_context {
namespace {

constexpr std::string_view kRefused = "\n\r;|&<>$`";
constexpr std::size_t kProgramWords = 2;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool names_a_target(std::string_view word) {
  if (word.starts_with("-")) return false;
  return word.find_first_of("/.:") != std::string_view::npos;
}

}  // namespace

std::optional<CanonicalCommand> canonicalize_verification_command(std::string_view command) {
  if (command.find_first_of(kRefused) != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && is_space(command[i])) ++i;
    const std::size_t start = i;
    while (i < command.size() && !is_space(command[i])) ++i;
    if (i > start) words.push_back(command.substr(start, i - start));
  }
  if (words.empty()) return std::nullopt;
  CanonicalCommand canonical;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w > 0) canonical.text += ' ';
    canonical.text += words[w];
    if (w >= kProgramWords && names_a_target(words[w])) canonical.scoped = true;
  }
  return canonical;
}

std::string canonical_command_key(const CanonicalCommand& command) {
  return command.scoped ? command.text + " (scoped invocation)" : command.text;
}

}  // namespace qz::project_context
