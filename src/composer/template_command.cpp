#include "composer/template_command.hpp"

#include <algorithm>
#include <array>

#include "core/white_space.hpp"

namespace qz::composer {
namespace template_command_detail {

constexpr std::array<std::string_view, 25> kAllowedTemplatePrograms = {
    "basename", "cat",  "date",   "dirname",  "echo",   "env", "find",     "git",  "grep",
    "head",     "hostname", "id", "ls",       "node",   "printenv", "printf", "pwd", "readlink",
    "tail",     "test", "tr",     "uname",    "wc",     "which", "whoami",
};

}  // namespace template_command_detail

std::optional<std::string> check_template_command(std::string_view text) {
  using namespace template_command_detail;
  std::optional<std::string_view> program;
  for (std::string_view piece : split_white_space(text)) {
    while (!program) {
      const auto cut = piece.find_first_of("&;|");
      const std::string_view word = piece.substr(0, cut);
      if (!word.empty() && word.find('=') == std::string_view::npos) program = word;
      if (cut == std::string_view::npos) break;
      piece.remove_prefix(cut + 1);
    }
    if (program) break;
  }
  if (!program) return std::string("Empty template command");
  const auto slash = program->rfind('/');
  const std::string_view name = slash == std::string_view::npos ? *program : program->substr(slash + 1);
  if (name.empty()) return std::string("Empty template command");
  if (std::find(kAllowedTemplatePrograms.begin(), kAllowedTemplatePrograms.end(), name) ==
      kAllowedTemplatePrograms.end()) {
    return "Template command '" + std::string(name) + "' is not in the allowed list";
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> split_template_words(std::string_view text) {
  using namespace template_command_detail;
  if (text.find_first_of(";&|$()<>\n\r") != std::string_view::npos) return std::nullopt;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      word.push_back(text[i + 1]);
      i += 2;
    } else if (c == '\'') {
      const auto close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        // Inside double quotes a backslash quotes only these.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
        word.push_back(text[i]);
        ++i;
      }
      if (i >= text.size()) return std::nullopt;
      ++i;
    } else {
      word.push_back(c);
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace qz::composer
