/*
 * Derives two things from plain strings: the session id of a project's dev server, from a hash of
 * its path, and the program with arguments to start, from the dev command's text.
 */
#include "preview/dev_server_record.hpp"

#include <fmt/core.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "terminal/dev_server_events.hpp"
#include "utils/siphash13.hpp"

namespace qz::preview {

std::string dev_server_session_id(std::string_view project_path) {
  // The format does not pad, so a hash below 0x10000000 gives fewer than eight digits and substr
  // takes what there is.
  const std::string hex = fmt::format("{:x}", utils::siphash13_text(project_path));
  return std::string(terminal::kDevServerSessionPrefix) + hex.substr(0, 8);
}

DevCommand split_dev_command(const std::optional<std::string>& command) {
  const std::string_view text = command ? std::string_view(*command) : kDefaultDevCommand;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      // An opening quote alone starts a word, so "" yields an empty argument instead of vanishing.
      in_word = true;
      ++i;
      continue;
    }
    const auto decoded = decode_utf8_at(text, i);
    if (is_white_space(decoded.code_point) && utf8_sequence_length(text, i) != 0) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word.
      word.clear();
      in_word = false;
    } else {
      word.append(text.substr(i, decoded.length));
      in_word = true;
    }
    i += decoded.length;
  }
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) return {"npm", {"run", "dev"}};
  DevCommand out{std::move(words.front()), {}};
  out.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  return out;
}

}  // namespace qz::preview
