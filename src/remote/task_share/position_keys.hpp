#pragma once
// Position keys of a shared board's tasks. Devices only compare them byte by
// byte; how a key is chosen is this device's own affair. Keys must not grow
// as tasks are appended (a board stores every position in its snapshot and a
// position holds at most 128 bytes), so a key after a lower bound is the
// smallest 20-digit decimal text above it when one fits, and only otherwise
// the lower bound extended by "~" and the task's id. A task placed first on
// an empty board gets "!" and its id.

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
