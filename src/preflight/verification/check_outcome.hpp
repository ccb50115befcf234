#pragma once
// The result of one capability check before it becomes a status row: Pass,
// Fail (checked, not there or not in the expected form) or Error (the check
// itself could not be carried out), with its text.

#include <cstdint>
#include <string>

namespace qz::preflight {

struct CheckOutcome {
  enum class Kind : std::uint8_t { kPass, kFail, kError };
  Kind kind = Kind::kError;
  std::string text;
  friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;

  static CheckOutcome pass(std::string text) { return {Kind::kPass, std::move(text)}; }
  static CheckOutcome failed(std::string text) { return {Kind::kFail, std::move(text)}; }
  static CheckOutcome error(std::string text) { return {Kind::kError, std::move(text)}; }
};

}  // namespace qz::preflight
