/*
 * Checks identifiers and integers and hands back either success or a finished error text. The UUID
 * tests are plain character scans without allocation. The integer checks share one upper limit,
 * 2^53 - 1, but differ in whether zero passes, in signedness and in which of two message builders
 * words the failure.
 */
#include "remote/task_share/crypto/identifiers.hpp"

#include "core/unicode_case.hpp"
#include <fmt/format.h>

namespace qz::remote {
namespace {

std::string decrypted_board_text(std::string_view label) {
  return fmt::format("The decrypted task board has an invalid {}.", label);
}

std::string encrypted_sharing_text(std::string_view label) {
  return fmt::format("A task has an invalid {} for encrypted sharing.", label);
}

// Groups of 8, 4, 4, 4 and 12 digits put the hyphens at indexes 8, 13, 18 and 23. Either letter
// case passes, and no version digit is looked at.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_ascii_hex_digit(text[i])) return false;
  }
  return true;
}

}  // namespace

bool is_uuid_in_any_form(std::string_view text) {
  if (text.size() == 32) {
    for (const char c : text) {
      if (!is_ascii_hex_digit(c)) return false;
    }
    return true;
  }
  // The accepted lengths are 32, 36, 38 with braces, and 45 with the nine-character prefix. The
  // prefix match guarantees that substr(9) stays in range.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
  if (starts_with_ignoring_ascii_case(text, "urn:uuid:")) return is_hyphenated_uuid(text.substr(9));
  return is_hyphenated_uuid(text);
}

bool is_canonical_uuid(std::string_view text) {
  // Parsing any UUID form and writing it back lower-case and hyphenated gives
  // the input again exactly when the input is already that form. Every
  // operation checks some forty of these, so the test is one pass.
  if (text.size() != 36) return false;
  bool canonical = true;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    canonical &= hyphen_place ? c == '-' : hex;
  }
  // Index 14 holds the version digit, the first of the third group. The all-zero UUID has '0'
  // there and is refused.
  return canonical && text[14] >= '1' && text[14] <= '8';
}

Result<void, std::string> require_canonical_uuid(std::string_view text) {
  if (!is_canonical_uuid(text)) return fail(std::string("Task-sync identifiers must be canonical lowercase UUIDs."));
  return {};
}

Result<void, std::string> require_safe_integer(std::uint64_t value, std::string_view name) {
  // Subtracting first folds both bounds into one comparison: 0 wraps to 2^64 - 1 and fails, 1
  // becomes 0 and passes, and 2^53 becomes 2^53 - 1 and fails.
  if (value - 1 >= kLargestTaskSyncInteger) return fail(fmt::format("Task-sync {} is outside the uint53 range.", name));
  return {};
}

Result<std::uint64_t, std::string> require_safe_counter(std::int64_t value, std::string_view label) {
  // The sign must be tested before the cast. Cast first, -1 would become 2^64 - 1 and get the text
  // meant for values that are too large.
  if (value < 0) return fail(decrypted_board_text(label));
  if (static_cast<std::uint64_t>(value) > kLargestTaskSyncInteger) return fail(encrypted_sharing_text(label));
  return static_cast<std::uint64_t>(value);
}

Result<std::uint64_t, std::string> require_json_safe_integer(std::int64_t value, std::string_view label) {
  if (value < 0 || static_cast<std::uint64_t>(value) > kLargestTaskSyncInteger) {
    return fail(encrypted_sharing_text(label));
  }
  return static_cast<std::uint64_t>(value);
}

Result<std::int64_t, std::string> invalid_board_field_error(std::uint64_t value, std::string_view label) {
  // The larger bound comes first because a value from 2^63 also exceeds the uint53 limit and would
  // otherwise get the second text. Despite its name, the function returns the converted value when
  // both tests pass.
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return fail(decrypted_board_text(label));
  if (value > kLargestTaskSyncInteger) return fail(encrypted_sharing_text(label));
  return static_cast<std::int64_t>(value);
}

}  // namespace qz::remote
