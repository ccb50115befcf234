/*
 * Turns the write targets of one shell command into absolute path strings, keeping their order.
 * Each target is trimmed, skipped when it names no file to record, refused when its meaning
 * depends on the shell, and otherwise kept or joined to the working directory. The first refusal
 * ends the call, so the caller gets either the full list or one reason.
 */
#include "agents/codex/approvals/strict_write_targets.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "core/white_space.hpp"

namespace qz::agents::codex {

namespace strict_write_targets_detail {

bool is_descriptor_duplicate(std::string_view text) {
  // The size test matters because all_of is true for an empty range: `&1` passes, a bare `&` must
  // not.
  return text.size() >= 2 && text[0] == '&' &&
         std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ambiguous_target(std::string_view text) {
  if (text == "-" || text.starts_with('~')) return true;
  // The explicit length 10 keeps the final NUL in the searched set; built from the literal alone,
  // the view would stop before it.
  return text.find_first_of(std::string_view("$%*?[]`{}\0", 10)) != std::string_view::npos;
}

}  // namespace strict_write_targets_detail

bool is_absolute_like_path(std::string_view path) { return path.starts_with('/'); }

StrictOutcome<std::vector<std::string>> resolve_strict_write_targets(const std::vector<std::string>& targets,
                                                                    const std::optional<std::string>& cwd) {
  using namespace strict_write_targets_detail;
  std::vector<std::string> resolved;
  for (const std::string& target : targets) {
    const std::string_view trimmed = trim_white_space(target);
    if (trimmed.empty()) return strict_malformed("write target is empty");
    // Paths are case-sensitive here: only the one null device is skipped.
    if (trimmed == "/dev/null" || is_descriptor_duplicate(trimmed)) continue;
    if (is_ambiguous_target(trimmed)) {
      return strict_unknown(fmt::format("write target `{}` contains expansion or an ambiguous path", trimmed));
    }
    if (is_absolute_like_path(trimmed)) {
      resolved.emplace_back(trimmed);
      continue;
    }
    // The working directory is checked only once a relative target needs it, so a list of absolute
    // targets resolves without one.
    if (!cwd) return strict_malformed(fmt::format("relative write target `{}` has no command cwd", trimmed));
    if (!is_absolute_like_path(*cwd)) return strict_malformed("command cwd is not absolute");
    // Joined as written: "." and ".." stay.
    resolved.push_back(cwd->ends_with('/') ? fmt::format("{}{}", *cwd, trimmed)
                                           : fmt::format("{}/{}", *cwd, trimmed));
  }
  return resolved;
}

}  // namespace qz::agents::codex
