/*
 * Scans the text from left to right and remembers the latest complete block, which is returned
 * once no further opening is found.
 */
#include "team/members/team_fenced_block.hpp"

#include <string>

namespace qz::team {

namespace {
constexpr std::string_view kFence = "```";
}  // namespace

std::optional<std::string_view> extract_fenced_block(std::string_view text, std::string_view info) {
  const std::string needle = std::string(kFence) + std::string(info);
  std::optional<std::string_view> last;
  std::size_t from = 0;
  while (true) {
    const std::size_t open = text.find(needle, from);
    if (open == std::string_view::npos) return last;
    const std::size_t after_needle = open + needle.size();
    std::size_t cursor = after_needle;
    while (cursor < text.size() && (text[cursor] == ' ' || text[cursor] == '\t' || text[cursor] == '\r')) ++cursor;
    // Looking for "team-plan" also hits "```team-planner"; the "n" that follows is no line feed,
    // so the search moves on.
    if (cursor >= text.size() || text[cursor] != '\n') {
      from = after_needle;
      continue;
    }
    const std::size_t body_start = cursor + 1;
    const std::size_t close = text.find(kFence, body_start);
    if (close == std::string_view::npos) {
      from = after_needle;
      continue;
    }
    last = text.substr(body_start, close - body_start);
    // Resuming behind the closing fence keeps it from serving as an opening.
    from = close + kFence.size();
  }
}

}  // namespace qz::team
