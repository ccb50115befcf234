#pragma once
// Texts shown to the user from engine data: paths shortened relative to the
// home folder, secrets and bridge capability URLs removed, white space
// collapsed.

#include <optional>
#include <string>
#include <string_view>

namespace qz::project_context {

// Backslashes become "/"; the home folder itself becomes "~" and a path under
// it "~/" and the rest; otherwise a path of more than two "/"-separated pieces
// becomes "…/" and its last two pieces. `home` defaults to $HOME.
[[nodiscard]] std::string display_path(std::string_view path);
[[nodiscard]] std::string display_path(std::string_view path, const std::optional<std::string>& home);

// Secrets redacted, capability URLs redacted, then per line the words joined
// by single spaces with absolute paths in their display form.
[[nodiscard]] std::string sanitize_display_text(std::string_view text);
[[nodiscard]] std::string sanitize_display_text(std::string_view text, const std::optional<std::string>& home);

}  // namespace qz::project_context
