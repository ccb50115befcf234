/*
 * Decides which URLs may be handed to the desktop and turns paths into file URIs, both byte by
 * byte and without a URL parser.
 */
#include <fmt/format.h>

#include <cctype>

#include "platform/opener/opener.hpp"

namespace qz::opener {
namespace openable_url_detail {

// Only `text` is folded, so `prefix` must be given in lower case.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace openable_url_detail

bool is_openable_url(std::string_view url) {
  using openable_url_detail::starts_with_ascii_ci;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (starts_with_ascii_ci(url, scheme)) {
      const std::string_view rest = url.substr(scheme.size());
      return !rest.empty() && rest.front() != '/';
    }
  }
  return starts_with_ascii_ci(url, "mailto:");
}

std::string file_uri(const std::filesystem::path& path) {
  std::string uri = "file://";
  for (const char c : path.string()) {
    // Unsigned, or a byte above 0x7F would be formatted as a negative number where char is signed.
    // A space gives %20, and the UTF-8 bytes C3 A9 give %C3%A9.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      uri.push_back(c);
    } else {
      uri += fmt::format("%{:02X}", byte);
    }
  }
  return uri;
}

}  // namespace qz::opener
