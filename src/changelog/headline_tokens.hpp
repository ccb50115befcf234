#pragma once
// Which words of a generated headline must be grounded in the turn's
// evidence: those that look like file paths and those that look like code
// identifiers.

#include <string_view>

namespace qz::changelog {

// Holds a "/", or ends in a short extension with a letter ("main.rs",
// "archive.tar.gz") after a letter or digit.
[[nodiscard]] bool path_like_token(std::string_view token);

// At least four ASCII letters, digits or "_", one a letter, with a "_" or a
// lower-case letter right before an upper-case one ("team_start", "getState").
[[nodiscard]] bool identifier_like_token(std::string_view token);

}  // namespace qz::changelog
