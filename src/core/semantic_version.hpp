#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-"
// and optional build metadata after "+"): numbers without leading zeros,
// identifiers of ASCII letters, digits and hyphens, none empty. Pure.

#include <optional>
#include <string>
#include <string_view>

namespace qz {

// The version's canonical text (for an accepted text, the text itself);
// none when it is not a semantic version. White space is not accepted.
[[nodiscard]] std::optional<std::string> canonical_semantic_version(std::string_view text);

}  // namespace qz
