/*
 * Masks the user information of URLs in free text with one forward scan. mask_url_credentials
 * looks for "://", checks that a scheme stands before it, and copies the text in slices around
 * each masked part.
 */
#include "utils/url_credentials.hpp"

#include <cctype>

namespace qz::utils {
namespace url_credentials_detail {

bool is_scheme_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) != 0 || c == '+' || c == '.' || c == '-';
}

bool ends_authority(char c) { return c == '/' || std::isspace(static_cast<unsigned char>(c)) != 0; }

// Whether the run of scheme characters before `separator` holds a scheme
// (it must start with a letter somewhere within the run).
bool has_scheme_before(std::string_view text, std::size_t separator) {
  std::size_t start = separator;
  while (start > 0 && is_scheme_char(text[start - 1])) --start;
  for (std::size_t i = start; i < separator; ++i) {
    if (std::isalpha(static_cast<unsigned char>(text[i])) != 0) return true;
  }
  return false;
}

}  // namespace url_credentials_detail

std::string mask_url_credentials(std::string_view text) {
  using namespace url_credentials_detail;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t separator = text.find("://", search);
    if (separator == std::string_view::npos) break;
    const std::size_t authority = separator + 3;
    // Set before the checks below, so each `continue` moves past this separator and the loop ends.
    search = authority;
    if (!has_scheme_before(text, separator)) continue;
    std::size_t end = authority;
    std::size_t last_at = std::string_view::npos;
    while (end < text.size() && !ends_authority(text[end])) {
      if (text[end] == '@') last_at = end;
      ++end;
    }
    if (last_at == std::string_view::npos || last_at == authority) continue;
    out.append(text.substr(copied, authority - copied));
    out += "***";
    copied = last_at;
    search = last_at + 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace qz::utils
