#include "core/ids/ids.hpp"

#include <algorithm>

#include "core/ids/libuuid.hpp"
#include "core/unicode_case.hpp"

namespace qz::ids {

std::string new_uuid_v4() {
  const LibUuid& uuid = libuuid();
  uuid_t raw;
  // Reads the kernel's random source (getrandom); never a time-based UUID.
  uuid.generate_random(raw);
  char text[37];
  uuid.unparse_lower(raw, text);
  return std::string(text, 36);
}

std::string new_request_id() {
  std::string uuid = new_uuid_v4();
  std::erase(uuid, '-');
  return "req_" + uuid;
}

bool is_lowercase_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// The 32 hex digits of a UUID written bare or in the hyphenated form, in
// order, into `digits`; false for any other text. Asked for every command
// that names a session, so it allocates nothing.
bool uuid_digits(std::string_view text, char (&digits)[32]) {
  if (text.size() == 32) {
    if (!std::ranges::all_of(text, is_ascii_hex_digit)) return false;
    std::ranges::copy(text, digits);
    return true;
  }
  if (text.size() != 36) return false;
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_hyphen_position(i)) {
      if (c != '-') return false;
    } else {
      if (!is_ascii_hex_digit(c)) return false;
      digits[count++] = c;
    }
  }
  return true;
}

}  // namespace

bool is_uuid_text(std::string_view text) {
  char digits[32];
  return uuid_digits(text, digits);
}

std::optional<std::string> canonical_uuid_text(std::string_view text) {
  char digits[32];
  if (!uuid_digits(text, digits)) return std::nullopt;
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = digits[i];
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

}  // namespace qz::ids
