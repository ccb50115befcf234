/*
 * Turns compact JSON into indented text in one pass, tracking only the nesting depth, at two
 * spaces a level. It does not parse: brackets must balance, and whitespace already between tokens
 * would be copied through. For example, {"a":[]} becomes {, an indented "a": [] and } on three
 * lines.
 */
#include "core/json/indent.hpp"

namespace qz::json {

std::string indent_compact_text(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  std::size_t depth = 0;
  const auto new_line = [&] {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // Copy the whole string, escapes included.
        const std::size_t start = i;
        for (++i; i < compact.size() && compact[i] != '"'; ++i) {
          // Steps over the escaped character, so \" does not end the string.
          if (compact[i] == '\\') ++i;
        }
        out.append(compact.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        out.push_back(c);
        // Empty containers stay on one line and leave the depth unchanged.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out.push_back(close);
          ++i;
        } else {
          ++depth;
          new_line();
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        new_line();
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        new_line();
        break;
      case ':':
        out.append(": ");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace qz::json
