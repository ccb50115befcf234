#pragma once
// Position keys of a shared board's tasks. Devices compare them byte by
// byte, and every device forms them the same way: a task placed after a
// lower bound gets the lower bound, "~" and its id without hyphens; a task
// placed first gets "!" and that id. Such a key grows with every task put
// after the last one, so when no key fits (at most 128 bytes, strictly
// between the neighbours) the board is renumbered with fixed-width numbers.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "remote/task_share/last_task_position.hpp"

namespace qz::remote {

inline constexpr std::size_t kMaxPositionBytes = 128;
inline constexpr std::size_t kNumberedPositionDigits = 20;

// A key strictly between the bounds (each optional), at most 128 bytes;
// none when no key fits and the board must be renumbered.
[[nodiscard]] std::optional<std::string> position_key_between(const std::optional<std::string>& lower,
                                                              const std::optional<std::string>& upper,
                                                              std::string_view task_id);

// The position of `index` when a board is renumbered: 20 decimal digits.
[[nodiscard]] std::string numbered_position(std::uint64_t index);

// The key after the board's last live task; none when none fits (the
// caller renumbers the board in the same edit).
[[nodiscard]] std::optional<std::string> next_shared_task_position(std::span<const BoardTaskPosition> tasks,
                                                                   std::string_view task_id);

}  // namespace qz::remote
