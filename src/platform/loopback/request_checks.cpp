/*
 * Creates a server's access token and judges the parts of a request head that decide whether it
 * may go on. The server makes its token once while starting to listen; each request then has its
 * framing, Host and target checked before its token is compared. The functions share no state.
 * Several return views into their arguments, so the caller must keep the header text or target
 * alive while using the result.
 */
#include "platform/loopback/request_checks.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "core/app_error.hpp"
#include "core/utf8.hpp"

namespace qz::loopback {

namespace {

// Folds only ASCII A-Z, independent of locale; all other bytes must match exactly.
bool request_checks_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int request_checks_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes into `out`, whose memory is kept; false for a malformed escape.
bool request_checks_percent_decode(std::string_view text, bool plus_is_space, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%41" passes at i = 0 (2 < 3), while "a%4" fails at
      // i = 1 (3 >= 3).
      if (i + 2 >= text.size()) return false;
      int hi = request_checks_hex_value(text[i + 1]);
      int lo = request_checks_hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits, and the loop's own step skips the '%'. Output is never decoded
      // again, so "%2541" becomes "%41", not "A".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

}  // namespace

Result<std::string> generate_token() {
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so each round continues after
  // those already filled.
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(AppError(IoError::from_errno(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    token.push_back(kDigits[byte >> 4]);
    token.push_back(kDigits[byte & 0x0F]);
  }
  return token;
}

bool tokens_equal(std::string_view given, std::string_view expected) {
  // A length mismatch is recorded here rather than returned early; the loop always covers the
  // whole expected text, padding a shorter given one with zero bytes.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    char g = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(g ^ expected[i]);
  }
  return difference == 0;
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // Refuses a bare scheme too, so at least one character follows it below.
  if (authorization.size() <= kScheme.size()) return std::nullopt;
  if (!request_checks_iequals(authorization.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  auto token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return token;
}

bool is_allowed_host(std::string_view host, std::uint16_t port) {
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  auto name = host.substr(0, colon);
  // The port is compared as text: for port 80, "localhost:080" is refused, as is an empty port.
  if (host.substr(colon + 1) != std::to_string(port)) return false;
  return name == "127.0.0.1" || request_checks_iequals(name, "localhost");
}

bool transfer_coding_ends_in_chunked(std::string_view transfer_encoding) {
  // The last element of the comma list, without optional white space and
  // without parameters (a "chunked" coding takes none, so any makes it another).
  auto last = transfer_encoding;
  // "gzip, chunked" leaves " chunked", which matches once trimmed; "chunked, gzip" and "chunked,"
  // do not.
  if (auto comma = last.rfind(','); comma != std::string_view::npos) last = last.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  return request_checks_iequals(last, "chunked");
}

// With duplicate names the first one wins. The view points into this target and ends with the next
// parse into it.
std::optional<std::string_view> RequestTarget::query_value(std::string_view key) const {
  for (const auto& [name, value] : query) {
    if (name == key) return std::string_view(value);
  }
  return std::nullopt;
}

bool parse_target_into(std::string_view text, RequestTarget& target) {
  target.query.clear();
  if (!text.starts_with('/')) return false;
  auto question = text.find('?');
  auto raw_path = text.substr(0, question);
  if (auto hash = raw_path.find('#'); hash != std::string_view::npos) raw_path = raw_path.substr(0, hash);
  // Decoding follows the split, so "%3F" becomes a '?' within the path instead of starting a
  // query; '+' stays a plus here.
  if (!request_checks_percent_decode(raw_path, false, target.path) || !is_valid_utf8(target.path)) return false;
  if (question == std::string_view::npos) return true;
  auto query = text.substr(question + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first '=' separates: "x=a=b" gives "a=b" as the value, and a bare "x" gets an empty
    // one. Escaped "%26" and "%3D" are still undecoded here, so they remain data.
    auto equals = pair.find('=');
    std::string name;
    std::string value;
    if (!request_checks_percent_decode(pair.substr(0, equals), true, name) ||
        !request_checks_percent_decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1),
                                       true, value) ||
        !is_valid_utf8(name) || !is_valid_utf8(value)) {
      return false;
    }
    target.query.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

std::optional<RequestTarget> parse_target(std::string_view text) {
  RequestTarget target;
  if (!parse_target_into(text, target)) return std::nullopt;
  return target;
}

}  // namespace qz::loopback
