/*
 * Splits an absolute URL into parts that can be compared and written back, decodes form pairs, and
 * recognises loopback authorities. The parser works from the outside in: scheme, then fragment and
 * query off the end, then path, user info, port and host. Each cut narrows what the next one
 * searches, so the order decides which part a delimiter belongs to.
 */
#include "remote/cloud/web_url.hpp"

namespace qz::remote::cloud {
namespace {

// Changes ASCII letters only, whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%252B" becomes "%2B" and not "+". An escape cut short at the end,
// such as "%4", fails the length test and is kept.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The empty result for other schemes never equals a port, which has at least one digit when
// compared.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return {};
}

}  // namespace

// May differ from the text that was parsed: case, a default port, an empty path and a bare "@" are
// not restored. An empty password still writes its ":".
std::string WebUrl::text() const {
  std::string out = scheme + "://";
  if (!user.empty() || password) {
    out += user;
    if (password) out += ":" + *password;
    out += "@";
  }
  out += authority();
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<WebUrl> parse_web_url(std::string_view text) {
  for (const char c : text) {
    // The cast keeps bytes from 0x80 up from comparing as negative where char is signed, which
    // would refuse them.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  WebUrl url;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i], i == 0)) return std::nullopt;
    url.scheme.push_back(lower(text[i]));
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  // Cut before the query, because a "?" after "#" belongs to the fragment: "/a#b?c" has no query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // Cut before the path, so a "/" inside the query does not end the authority.
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  // The last "@" ends the user info, so "a@b@host" has user "a@b". Within it the first ":" starts
  // the password, which may hold more colons.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t split = userinfo.find(':');
    url.user = std::string(userinfo.substr(0, split));
    if (split != std::string_view::npos) url.password = std::string(userinfo.substr(split + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  const std::size_t port_colon = authority.rfind(':');
  const std::size_t bracket = authority.rfind(']');
  // A colon counts as the port's only after any "]", so "[::1]" stays whole while "[::1]:8080"
  // gives port 8080.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    const std::string_view port = authority.substr(port_colon + 1);
    // Five digits are enough for 65535, and the limit also keeps std::stoul below from
    // overflowing. Leading zeros count towards it.
    if (port.size() > 5) return std::nullopt;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    // "host:" is accepted as having no port. For https, "0443" is trimmed to "443" and dropped as
    // the default; 65536 is refused.
    if (!port.empty()) {
      std::string trimmed(port);
      while (trimmed.size() > 1 && trimmed.front() == '0') trimmed.erase(trimmed.begin());
      if (std::stoul(trimmed) > 65535) return std::nullopt;
      if (trimmed != default_port(url.scheme)) url.port = std::move(trimmed);
    }
  }
  if (host.empty()) return std::nullopt;
  for (const char c : host) url.host.push_back(lower(c));
  return url;
}

// Splits before decoding, so "%26" and "%3D" come out as data, not separators. "a=b=c" gives ("a",
// "b=c") and "a" gives ("a", ""). Order and repeated names are kept.
std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    pairs.emplace_back(form_decode(piece.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1)));
  }
  return pairs;
}

bool is_loopback_authority(std::string_view authority) {
  std::string_view host = authority;
  if (authority.starts_with("[")) {
    // Stops at the bracket so the address's own colons are not read as a port separator. Without a
    // "]", npos + 1 wraps to 0 and the host is empty, which matches nothing.
    host = authority.substr(0, authority.find(']') + 1);
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
  }
  // The comparison is case-sensitive and relies on a host already lower-cased, as parse_web_url
  // leaves it.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace qz::remote::cloud
