#pragma once
// Which words of a generated headline must be grounded in the turn's
// evidence: those that look like file paths and those that look like code
// identifiers.

#include <string>
#include <string_view>
#include <vector>

namespace qz::changelog {

// The maximal runs of letters and digits (Unicode ones too) of `text`, each
// lower-cased; every other character, a dash or quote beyond ASCII
// included, separates words.
[[nodiscard]] std::vector<std::string> text_words(std::string_view text);

// Holds a "/", or ends in a short extension with a letter ("main.rs",
// "archive.tar.gz") after a letter or digit.
[[nodiscard]] bool path_like_token(std::string_view token);

// At least four ASCII letters, digits or "_", one a letter, with a "_" or a
// lower-case letter right before an upper-case one ("team_start", "getState").
[[nodiscard]] bool identifier_like_token(std::string_view token);

}  // namespace qz::changelog
