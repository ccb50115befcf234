/*
 * Splits a text into front matter fields and a body. The block is located first, then cut into
 * lines that are read one by one into the same map, while the body stays a view into the caller's
 * text.
 */
#include "composer/front_matter.hpp"

#include "core/unicode_case.hpp"
#include "core/white_space.hpp"

namespace qz::composer {
namespace front_matter_detail {

std::string_view strip_surrounding(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

void read_front_matter_line(std::string_view line, CommandFrontMatter& out) {
  line = trim_white_space(line);
  if (line.empty() || line.front() == '#') return;
  // The first colon splits the line, so "description: Fix: tests" keeps "Fix: tests" as its value.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string key = to_unicode_lower(trim_white_space(line.substr(0, colon)));
  // The order matters for nested quotes: "'x'" loses both kinds, while '"x"' loses only the single
  // ones.
  std::string_view value = strip_surrounding(strip_surrounding(trim_white_space(line.substr(colon + 1)), '"'), '\'');
  out.fields.insert_or_assign(std::move(key), std::string(value));
}

}  // namespace front_matter_detail

CommandFrontMatter parse_front_matter(std::string_view text) {
  using namespace front_matter_detail;
  CommandFrontMatter out{.fields = {}, .body = text};
  // Only leading white space is skipped: the trimmed view starts where T does.
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return out;
  const std::string_view t = text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
  if (!t.starts_with("---")) return out;
  const auto close = t.find("\n---", 3);
  if (close == std::string_view::npos) return out;

  std::string_view block = t.substr(3, close - 3);
  // The block begins right behind the opening dashes, so its first line is normally empty and is
  // skipped.
  while (!block.empty()) {
    const auto end = block.find('\n');
    read_front_matter_line(block.substr(0, end), out);
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  std::string_view body = t.substr(close + 4);
  while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  out.body = body;
  return out;
}

}  // namespace qz::composer
