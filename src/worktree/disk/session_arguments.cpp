/*
 * Reduces each text argument to one normal form or refuses it, so that later code can compare ids
 * and isolation words directly. parse_debug_session_id trims and then relies on parse_uuid_text,
 * which does not trim.
 */
#include "worktree/disk/session_arguments.hpp"

#include <system_error>

#include <fmt/core.h>

#include "core/ids/ids.hpp"
#include "core/io_error.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"

namespace qz::worktree {
std::optional<std::string> parse_uuid_text(std::string_view text) {
  if (starts_with_ignoring_ascii_case(text, "urn:uuid:")) {
    // Nine is the length of "urn:uuid:". The size test then admits only the hyphenated form, so
    // neither braces nor 32 bare digits may follow the prefix.
    text.remove_prefix(9);
    if (text.size() != 36) return std::nullopt;
  } else if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    // 38 is 36 characters plus two braces. Bare digits in braces make 34, are not unwrapped, and
    // go to the final parse with their braces.
    text = text.substr(1, 36);
  }
  return ids::canonical_uuid_text(text);
}

Result<std::string, std::string> parse_debug_session_id(std::string_view text) {
  auto parsed = parse_uuid_text(trim_white_space(text));
  if (!parsed) return fail(std::string("debugSessionId must be a valid UUID"));
  return std::move(*parsed);
}

Result<std::filesystem::path, std::string> canonical_existing_directory(const std::filesystem::path& path,
                                                                        std::string_view argument) {
  std::error_code error;
  // With an error code, is_directory answers false on failure, so a path whose metadata cannot be
  // read gets this message too.
  if (path.empty() || !std::filesystem::is_directory(path, error)) {
    return fail(fmt::format("{} is not an existing directory", argument));
  }
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return fail(fmt::format("Could not resolve {}: {}", argument, IoError::from_errno(error.value()).display()));
  return canonical;
}

Result<std::string, std::string> normalized_isolation(std::string_view text) {
  const auto word = trim_white_space(text);
  if (word == "worktree" || word == "shared") return std::string(word);
  return fail(std::string("isolation must be either `shared` or `worktree`"));
}

}  // namespace qz::worktree
