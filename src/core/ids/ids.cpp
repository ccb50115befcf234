#include "core/ids/ids.hpp"

#include <algorithm>

#include "core/ids/libuuid.hpp"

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

bool is_uuid_text(std::string_view text) {
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  if (text.size() == 32) {
    for (char c : text) {
      if (!is_hex(c)) return false;
    }
    return true;
  }
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace qz::ids
