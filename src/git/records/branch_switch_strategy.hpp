#pragma once
// What a branch switch does with uncommitted changes: carry them across,
// commit them first, or stash them first. Read from the JSON strings
// "carry", "commit" and "stash"; any other text is refused.

#include <cstdint>

#include "core/json/enum_codec.hpp"

namespace qz::git {

enum class BranchSwitchStrategy : std::uint8_t { kCarry, kCommit, kStash };

}  // namespace qz::git

template <>
struct qz::json::EnumTraits<qz::git::BranchSwitchStrategy> {
  using E = git::BranchSwitchStrategy;
  static constexpr auto names =
      std::to_array<EnumName<E>>({{E::kCarry, "carry"}, {E::kCommit, "commit"}, {E::kStash, "stash"}});
};
