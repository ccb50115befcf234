/*
 * Finds the program in a command line by walking it one UTF-8 character at a time.
 */
#include "scaffold/command_words.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::scaffold {

std::optional<std::string_view> first_command_word(std::string_view command) {
  std::size_t word_start = std::string_view::npos;
  for (std::size_t at = 0; at <= command.size();) {
    // The loop runs one step past the last byte, so a word that reaches the end is closed like one
    // before a space. A sequence length of 0 is taken as part of a word and skipped as one byte.
    const std::size_t length = at < command.size() ? utf8_sequence_length(command, at) : 0;
    const bool space = at < command.size() && length > 0 && is_white_space(utf8_code_point(command, at, length));
    if (at == command.size() || space) {
      if (word_start != std::string_view::npos) {
        const std::string_view word = command.substr(word_start, at - word_start);
        if (word.find('=') == std::string_view::npos) return word;
        word_start = std::string_view::npos;
      }
      if (at == command.size()) break;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
    at += length == 0 ? 1 : length;
  }
  return std::nullopt;
}

}  // namespace qz::scaffold
