#pragma once
// The argument checks every command of the low-disk flow applies: the debug
// session id, a path that must be an existing directory, and the isolation
// word. Pure except canonical_existing_directory (reads metadata).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::worktree {

// The lower-case hyphenated form of a UUID written as 32 hex digits, the
// hyphenated 8-4-4-4-12 form, that form in braces, or "urn:uuid:" and that
// form; hex digits of either case. Nothing for anything else. The text is
// taken as given (no trimming).
[[nodiscard]] std::optional<std::string> parse_uuid_text(std::string_view text);

// Trims Unicode white space and parses the rest as a UUID; the canonical
// lower-case hyphenated text, or "debugSessionId must be a valid UUID".
Result<std::string, std::string> parse_debug_session_id(std::string_view text);

// The canonical path of an existing directory (links followed), or
// "{argument} is not an existing directory", "Could not resolve {argument}:
// {error}". `argument` serves only in the messages.
Result<std::filesystem::path, std::string> canonical_existing_directory(const std::filesystem::path& path,
                                                                        std::string_view argument);

// "shared" or "worktree" after trimming (case-sensitive), or "isolation must
// be either `shared` or `worktree`".
Result<std::string, std::string> normalized_isolation(std::string_view text);

}  // namespace qz::worktree
