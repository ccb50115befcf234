/*
 * Builds board positions as text whose byte order is the board order, and reports no key when the
 * bounds or the length leave no room.
 */
#include "remote/task_share/position_keys.hpp"

#include <algorithm>
#include <cstdint>

namespace qz::remote {
namespace {

std::string compact_id(std::string_view task_id) {
  std::string out;
  for (const char c : task_id) {
    if (c != '-') out += c;
  }
  return out;
}

}  // namespace

std::string numbered_position(std::uint64_t index) {
  std::string text = std::to_string(index);
  // Zero padding makes byte order equal number order: 9 sorts before 10 only as "...09" and
  // "...10".
  return std::string(kNumberedPositionDigits - std::min(text.size(), kNumberedPositionDigits), '0') + text;
}

std::optional<std::string> position_key_between(const std::optional<std::string>& lower,
                                                const std::optional<std::string>& upper, std::string_view task_id) {
  const std::string id = compact_id(task_id);
  std::string key = lower ? *lower + "~" + id : "!" + id;
  // With lower "a", upper "a~1" and id "1-2", the key "a~12" is not below the upper bound, so none
  // is returned.
  if (key.size() > kMaxPositionBytes || (lower && key <= *lower) || (upper && key >= *upper)) return std::nullopt;
  return key;
}

std::optional<std::string> next_shared_task_position(std::span<const BoardTaskPosition> tasks,
                                                     std::string_view task_id) {
  return position_key_between(last_live_task_position(tasks), std::nullopt, task_id);
}

}  // namespace qz::remote
