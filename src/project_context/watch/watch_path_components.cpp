#include "project_context/watch/watch_path_components.hpp"

namespace qz::project_context::watch_detail {

std::vector<PathComponent> split_path_components(std::string_view path) {
  std::vector<PathComponent> components;
  std::size_t position = 0;
  if (!path.empty() && path.front() == '/') {
    components.push_back({PathComponent::Kind::kRoot, {}});
    position = 1;
  }
  bool first = components.empty();
  while (position <= path.size()) {
    const std::size_t end = std::min(path.find('/', position), path.size());
    const std::string_view part = path.substr(position, end - position);
    position = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      // Only a leading "." of a relative path is kept; elsewhere it means nothing.
      if (first) components.push_back({PathComponent::Kind::kCurrent, {}});
    } else if (part == "..") {
      components.push_back({PathComponent::Kind::kParent, {}});
    } else {
      components.push_back({PathComponent::Kind::kNormal, part});
    }
    first = false;
  }
  return components;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > n) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace qz::project_context::watch_detail
