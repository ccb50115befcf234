/*
 * Merges a program's two outputs into one text and shortens it to its last lines.
 */
#include "scaffold/output_tail.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/white_space.hpp"

namespace qz::scaffold {

std::string join_text_lines(std::string_view err, std::string_view out, std::size_t max_lines) {
  std::string joined;
  for (std::string_view part : {trim_white_space(err), trim_white_space(out)}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += part;
  }
  // These are views into `joined`, which must not change until the tail is built.
  std::vector<std::string_view> lines;
  for (std::string_view rest = joined;;) {
    const auto end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // Splitting an empty text still yields one empty line, so emptiness is tested on the text
  // itself.
  if (joined.empty() || lines.size() <= max_lines) return joined;
  const std::size_t dropped = lines.size() - max_lines;
  std::string tail = fmt::format("...({} lines omitted)", dropped);
  for (std::size_t i = dropped; i < lines.size(); ++i) {
    tail += '\n';
    tail += lines[i];
  }
  return tail;
}

std::string format_exit_code(std::optional<int> code) { return fmt::format(" (exit code {})", code.value_or(-1)); }

}  // namespace qz::scaffold
