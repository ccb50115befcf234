#pragma once
// Reading git's "%(upstream:track)" field ("[ahead 2, behind 1]", "[gone]", "").

#include <cstdint>
#include <string_view>

namespace qz::git {

struct AheadBehind {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  friend bool operator==(const AheadBehind&, const AheadBehind&) = default;
};

// Never fails: a missing piece, or digits that do not form a 32-bit count, count 0.
AheadBehind parse_upstream_track(std::string_view track);

}  // namespace qz::git
