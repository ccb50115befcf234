#include "remote/task_share/position_keys.hpp"

#include <cstdint>

namespace qz::remote {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string compact_id(std::string_view task_id) {
  std::string out;
  for (const char c : task_id) {
    if (c != '-') out += c;
  }
  return out;
}

// Adds one to a text of decimal digits of its own width; none past all nines.
std::optional<std::string> incremented(std::string digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return std::nullopt;
}

// The smallest 20-digit decimal text that sorts after `lower` byte by byte.
std::optional<std::string> numbered_key_after(std::string_view lower) {
  const std::size_t width = kNumberedPositionDigits;
  std::size_t digits = 0;
  while (digits < lower.size() && digits < width && is_digit(lower[digits])) ++digits;
  if (digits == width) {
    // A longer text with these 20 digits first already sorts after them.
    if (lower.size() > width) return incremented(std::string(lower.substr(0, width)));
    return incremented(std::string(lower));
  }
  if (digits == lower.size() || lower[digits] < '0') {
    // The digits so far padded with zeros sort after `lower`.
    return std::string(lower.substr(0, digits)) + std::string(width - digits, '0');
  }
  // A byte above the digits: the prefix must grow by one.
  if (digits == 0) return std::nullopt;
  auto prefix = incremented(std::string(lower.substr(0, digits)));
  if (!prefix) return std::nullopt;
  return *prefix + std::string(width - digits, '0');
}

bool fits(const std::string& key, const std::optional<std::string>& lower, const std::optional<std::string>& upper) {
  return key.size() <= kMaxPositionBytes && (!lower || key > *lower) && (!upper || key < *upper);
}

}  // namespace

std::string numbered_position(std::uint64_t index) {
  std::string text = std::to_string(index);
  return std::string(kNumberedPositionDigits - std::min(text.size(), kNumberedPositionDigits), '0') + text;
}

std::optional<std::string> position_key_between(const std::optional<std::string>& lower,
                                                const std::optional<std::string>& upper, std::string_view task_id) {
  const std::string id = compact_id(task_id);
  if (!lower) {
    std::string first = "!" + id;
    if (fits(first, lower, upper)) return first;
    return std::nullopt;
  }
  if (auto numbered = numbered_key_after(*lower); numbered && fits(*numbered, lower, upper)) return numbered;
  std::string extended = *lower + "~" + id;
  if (fits(extended, lower, upper)) return extended;
  return std::nullopt;
}

std::optional<std::string> next_shared_task_position(std::span<const BoardTaskPosition> tasks,
                                                     std::string_view task_id) {
  return position_key_between(last_live_task_position(tasks), std::nullopt, task_id);
}

}  // namespace qz::remote
