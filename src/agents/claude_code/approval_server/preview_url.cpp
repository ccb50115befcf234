#include "agents/claude_code/approval_server/preview_url.hpp"

#include <charconv>

#include <fmt/core.h>

namespace qz::approval_server {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Appends `text`, percent-encoding controls, non-ASCII bytes and `extra`.
void append_encoded(std::string& out, std::string_view text, std::string_view extra) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || extra.find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", byte);
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

std::optional<ParsedWebUrl> parse_web_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks
  // anywhere are dropped, as a browser does.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  const auto colon = input.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(input[0])) return std::nullopt;
  std::string scheme;
  for (char c : std::string_view(input).substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(ascii_lower(c));
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto authority_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  std::string userinfo;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    append_encoded(userinfo, authority.substr(0, at), "\"#<>?`{}/:;=@[\\]^|");
    authority.remove_prefix(at + 1);
  }
  std::string_view host_text = authority;
  std::string_view port_text;
  const auto bracket = authority.rfind(']');
  if (auto port_colon = authority.rfind(':');
      port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  if (host_text.empty()) return std::nullopt;
  std::string host;
  for (char c : host_text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || std::string_view("#%/<>?@\\^|").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
    host.push_back(ascii_lower(c));
  }
  std::string port;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (error != std::errc() || end != port_text.data() + port_text.size() || value > 65535) return std::nullopt;
    const unsigned default_port = scheme == "http" ? 80 : 443;
    if (value != default_port) port = std::to_string(value);
  }
  std::string normalised = scheme + "://";
  if (!userinfo.empty()) normalised += userinfo + "@";
  normalised += host;
  if (!port.empty()) normalised += ":" + port;
  const auto query_start = rest.find_first_of("?#");
  std::string path(rest.substr(0, query_start));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty()) path = "/";
  append_encoded(normalised, path, "\"#<>?`{}");
  if (query_start != std::string_view::npos) {
    auto tail = rest.substr(query_start);
    const auto hash = tail.find('#');
    if (tail.front() == '?') {
      normalised += '?';
      append_encoded(normalised, tail.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                     "\"#<>'");
    }
    if (hash != std::string_view::npos) {
      normalised += '#';
      append_encoded(normalised, tail.substr(hash + 1), "\"<>`");
    }
  }
  return ParsedWebUrl{scheme, host, normalised};
}

bool is_allowed_preview_origin(std::optional<std::string_view> origin) {
  if (!origin) return false;
  for (char c : *origin) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  auto parsed = parse_web_url(*origin);
  return parsed && (parsed->host == "127.0.0.1" || parsed->host == "localhost");
}

}  // namespace qz::approval_server
