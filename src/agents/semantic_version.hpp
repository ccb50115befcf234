#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) with their canonical
// text and total order: numbers, then pre-release (a pre-release sorts before
// its release; identifiers compared numerically or lexically), then build
// metadata (lexically, as a tie-break only).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::agents {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the "-"
  std::string build;  // without the "+"

  [[nodiscard]] std::string text() const;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
};

// Strict: no leading zeros in numbers or numeric identifiers, no empty
// identifiers, nothing else around it.
[[nodiscard]] std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace qz::agents
