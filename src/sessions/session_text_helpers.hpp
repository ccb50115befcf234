#pragma once
// Small text and path rules the session commands share.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::sessions {

// Appends the trimmed text unless it is empty or already listed (exact
// comparison); the list keeps first-seen order.
void push_unique_trimmed(std::vector<std::string>& list, std::string_view text);

// The new block, a blank line, then the current text; the current text alone
// when the new block is absent or blank; the new block unchanged when there is
// no current text.
[[nodiscard]] std::optional<std::string> prepend_prompt_block(const std::optional<std::string>& current,
                                                              const std::optional<std::string>& block);

// Lower-cased, and kept only when non-empty and made of ASCII letters alone.
[[nodiscard]] std::optional<std::string> normalize_effort_label(const std::optional<std::string>& label);

// True when forced or either text is missing; otherwise whether the trimmed
// texts differ.
[[nodiscard]] bool optional_texts_differ(bool force, const std::optional<std::string>& left,
                                         const std::optional<std::string>& right);

// A prompt such as "/compact" or "  /team:plan now": after leading white
// space, "/" and a name of ASCII letters, digits, "-", ":" and "_" ending at
// white space or the end.
[[nodiscard]] bool is_slash_command(std::string_view prompt);

// Whether two folders work on one repository: equal, one inside the other, or
// with the same git common folder. Blocking (may run git twice).
[[nodiscard]] bool workspaces_share_repository(const std::filesystem::path& left, const std::filesystem::path& right);

}  // namespace qz::sessions
