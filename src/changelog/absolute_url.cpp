/*
 * Decides whether a text parses as an absolute URL and reports its lower-case scheme and whether
 * it has a host. The input is trimmed first, then cut into scheme and authority; what follows the
 * authority is not examined and cannot cause a failure. The host check depends on the scheme:
 * special schemes percent-decode the host and treat it as IPv4 when its last part is numeric,
 * while other schemes just look for forbidden characters. Both take a host in brackets as IPv6.
 * The views from split_authority point into the trimmed string, which parse_absolute_url keeps
 * alive while it uses them.
 */
#include "changelog/absolute_url.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/utf8.hpp"

namespace qz::changelog {
namespace absolute_url_detail {

// Decides three things in parse_absolute_url: how slashes are skipped, whether a backslash ends
// the authority, and which host check runs. The comparison is exact, so the scheme must already be
// lower case.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Setting bit 0x20 folds upper case to lower: 'B' (0x42) becomes 'b' (0x62), which gives 1 + 10 =
// 11. The character must already have passed is_ascii_hex.
int hex_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// C0 controls and spaces around the value dropped, tabs and line breaks
// within removed, as the parser does before it starts.
std::string url_input(std::string_view value) {
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) value.remove_prefix(1);
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.remove_suffix(1);
  std::string input;
  for (const char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  return input;
}

bool is_forbidden_host_code_point(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%41" becomes 4 * 16 + 1 = 65, the letter 'A'. A percent sign without two hex digits after
    // it is kept as it stands, and valid_special_host then refuses the host for it.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or leading-zero
// octal. None when it is not such a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Reached when nothing follows the hexadecimal prefix: "0x" counts as zero. A lone "0" has no
  // prefix removed and is read as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : part) {
    // Digits are judged by the radix chosen above, so "010" is 8 while "08" is no number at all.
    const bool valid = radix == 16 ? is_ascii_hex(c) : radix == 8 ? c >= '0' && c <= '7' : is_ascii_digit(c);
    if (!valid) return std::nullopt;
    // The cap below holds value at 2^40 or less between rounds, so this step stays near 2^44 and a
    // very long part cannot wrap around to a small number.
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(hex_value(c));
    // Past any IPv4 address: the exact value no longer matters.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Gives at least one part, even for an empty host, which lets callers use back() without a check.
// One trailing dot is ignored: "1.2." gives "1" and "2", while "1.2.." keeps an empty last part.
std::vector<std::string_view> ipv4_parts(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// Decides whether a host has to be an IPv4 address. A last part of digits counts even when
// ipv4_number refuses it, so "1.08" goes to valid_ipv4 and fails there instead of passing as a
// domain name.
bool ends_in_a_number(std::string_view host) {
  const auto parts = ipv4_parts(host);
  const auto last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

bool valid_ipv4(std::string_view host) {
  const auto parts = ipv4_parts(host);
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return false;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last number fills all the bytes the earlier ones leave. Four parts give a limit of 2^8,
  // two parts as in "127.1" give 2^24, and a single number gives 2^32. The cap in ipv4_number lies
  // above all of these, so a capped value is still refused.
  return numbers.back() < (std::uint64_t{1} << (8 * (5 - numbers.size())));
}

// The IPv6 parser's acceptance, step for step: at most eight 16-bit
// pieces, one "::" (which takes a piece's place) for a run of zeros, the
// last two pieces optionally written as a dotted IPv4 address.
bool valid_ipv6(std::string_view text) {
  // Counts the pieces read so far, with one more for "::". Without a "::" the count must end at
  // exactly 8. For "::1" it starts at 1, becomes 2 after the digit, and the address is accepted
  // because it is compressed.
  int piece = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (text.starts_with(':')) {
    if (!text.starts_with("::")) return false;
    i = 2;
    ++piece;
    compressed = true;
  }
  while (i < text.size()) {
    if (piece == 8) return false;
    // The colon after a piece is consumed with that piece, so a colon met here is the second of a
    // "::". Another one later in the text is refused.
    if (text[i] == ':') {
      if (compressed) return false;
      ++i;
      ++piece;
      compressed = true;
      continue;
    }
    std::size_t length = 0;
    while (length < 4 && i + length < text.size() && is_ascii_hex(text[i + length])) ++length;
    if (i + length < text.size() && text[i + length] == '.') {
      // The hex digits just scanned are in fact the first decimal number of a dotted tail, so i
      // has not moved and the tail is read again from its start. The tail fills two pieces, hence
      // at most six before it.
      if (length == 0 || piece > 6) return false;
      int numbers = 0;
      while (i < text.size()) {
        if (numbers > 0) {
          if (text[i] != '.' || numbers == 4) return false;
          ++i;
        }
        if (i >= text.size() || !is_ascii_digit(text[i])) return false;
        int value = -1;
        while (i < text.size() && is_ascii_digit(text[i])) {
          // The value -1 means that no digit has been read yet, so a first "0" is accepted and a
          // digit after it is refused: "0" passes, "01" fails.
          if (value == 0) return false;  // no leading zero
          value = (value < 0 ? 0 : value * 10) + (text[i] - '0');
          if (value > 255) return false;
          ++i;
        }
        ++numbers;
        if (numbers == 2 || numbers == 4) ++piece;
      }
      return numbers == 4 && (compressed || piece == 8);
    }
    i += length;
    if (i < text.size() && text[i] == ':') {
      ++i;
      // A single colon needs something after it, so "1:" fails here; with "1::" the next round
      // meets the second colon.
      if (i >= text.size()) return false;
    } else if (i < text.size()) {
      return false;
    }
    ++piece;
  }
  return compressed || piece == 8;
}

// "[...]" holding a valid IPv6 address.
bool valid_bracketed_ipv6(std::string_view host) {
  return host.size() >= 2 && host.ends_with(']') && valid_ipv6(host.substr(1, host.size() - 2));
}

bool valid_special_host(std::string_view host) {
  if (host.starts_with('[')) return valid_bracketed_ipv6(host);
  // Decoding comes before the other checks, so an escaped character counts as itself: "a%2Fb"
  // becomes "a/b" and is refused for the slash, and escaped digits can form an IPv4 address.
  const auto domain = percent_decode(host);
  if (domain.empty() || !is_valid_utf8(domain)) return false;
  const auto forbidden = [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); };
  if (std::ranges::any_of(domain, forbidden)) return false;
  return !ends_in_a_number(domain) || valid_ipv4(domain);
}

// The host is checked as written, without decoding, so an escape such as "%2F" passes here
// although a special host would be refused for it.
bool valid_opaque_host(std::string_view host) {
  if (host.starts_with('[')) return valid_bracketed_ipv6(host);
  return std::ranges::none_of(
      host, [](char c) { return c != '%' && is_forbidden_host_code_point(static_cast<unsigned char>(c)); });
}

// An empty port is accepted, because all_of holds for an empty range.
bool valid_port(std::string_view port) {
  if (!std::ranges::all_of(port, is_ascii_digit)) return false;
  // Leading zeros go first so that the length says something about the size: "00080" becomes "80".
  // For an empty port or one of zeros alone the search gives npos, which min turns into the size
  // and so into an empty view. Five remaining digits can be compared as text, since at equal
  // length text order is number order.
  const auto digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

// The authority up to its end: host (and port) after the last "@".
struct Authority {
  std::string_view host;
  std::optional<std::string_view> port;
};

std::optional<Authority> split_authority(std::string_view authority) {
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    // Nothing after the "@" fails for every scheme, including those that may otherwise go without
    // a host.
    if (authority.empty()) return std::nullopt;
  }
  // A ":" inside brackets belongs to an IPv6 address, not to a port.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return Authority{authority, std::nullopt};
  return Authority{authority.substr(0, colon), authority.substr(colon + 1)};
}

}  // namespace absolute_url_detail

std::optional<ParsedUrl> parse_absolute_url(std::string_view value) {
  using namespace absolute_url_detail;
  const auto input = url_input(value);
  const auto colon = input.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || (!is_ascii_digit(static_cast<char>(c)) && c != '+' && c != '-' && c != '.'))) {
      return std::nullopt;
    }
    scheme.push_back(static_cast<char>(c | (letter ? 0x20 : 0)));
  }
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special_scheme(scheme);
  // Without "//" there is no authority to check, so a value such as "mailto:a" parses on its
  // scheme alone.
  if (!special && !rest.starts_with("//")) return ParsedUrl{scheme, false};
  if (special) {
    // A special scheme's authority follows any number of slashes.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else {
    rest.remove_prefix(2);
  }
  // A backslash ends the authority for special schemes only. For the others it stays in the
  // authority, and a host that contains one is refused. When no end is found, substr takes the
  // whole rest.
  const auto end = rest.find_first_of(special ? "/\\?#" : "/?#");
  const auto authority = split_authority(rest.substr(0, end));
  if (!authority) return std::nullopt;
  if (authority->port && !valid_port(*authority->port)) return std::nullopt;
  if (authority->host.empty()) {
    // Only a file URL, or a non-special one without a port, may have no host.
    if (scheme == "file" || (!special && !authority->port)) return ParsedUrl{scheme, false};
    return std::nullopt;
  }
  if (special ? !valid_special_host(authority->host) : !valid_opaque_host(authority->host)) return std::nullopt;
  return ParsedUrl{scheme, true};
}

}  // namespace qz::changelog
