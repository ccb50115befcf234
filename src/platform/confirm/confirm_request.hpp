#pragma once
// What a confirmation asks of the person at the machine, and how it ended.
//
// A confirmation is a decision that must come from a person, never from the
// interface page: whatever holds the bridge token can call every command, so
// an answer given through the bridge proves nothing. See confirmer.hpp.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::confirm {

enum class ConfirmLevel : std::uint8_t { kInfo, kWarning };

// How long a caller waits for an answer unless it says otherwise.
inline constexpr std::chrono::milliseconds kDefaultConfirmWait{std::chrono::minutes(5)};

struct ConfirmRequest {
  std::string title;
  // Several lines; shown as given once made safe (display_text.hpp).
  std::string message;
  ConfirmLevel level = ConfirmLevel::kWarning;
  std::string confirm_label;
  std::string cancel_label = "Cancel";
  // The caller's wait: no answer by then counts as no answerer at all, and a
  // confirm program still running is ended with its process tree.
  std::chrono::milliseconds wait = kDefaultConfirmWait;
};

enum class ConfirmOutcome : std::uint8_t {
  kConfirmed,           // the person pressed the confirming button
  kCancelled,           // the person declined, or dismissed the question
  kClosedUnexpectedly,  // the answerer went away before it answered
  kUnavailable,         // no answerer could be reached, or none answered within the wait
};

// "confirmed", "cancelled", "closed unexpectedly", "unavailable".
[[nodiscard]] std::string_view outcome_name(ConfirmOutcome outcome);
// "warning" or "info".
[[nodiscard]] std::string_view level_name(ConfirmLevel level);

}  // namespace qz::confirm
