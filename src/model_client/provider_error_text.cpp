/*
 * Words a refusal by trying the most specific reading of the body first: a JSON error message,
 * then an HTML page's title, then a generic HTML notice, and last the raw text. Each step falls
 * through when its shape is not found, so malformed or empty bodies still give a text with the
 * label and status.
 */
#include "model_client/provider_error_text.hpp"

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "model_client/status_display.hpp"

namespace qz::model_client {

namespace {

constexpr std::size_t kMessageBytes = 300;
constexpr std::size_t kPlainBodyBytes = 500;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Adding the needle's size on the left avoids an unsigned underflow when the text is shorter than
// the needle; the loop is then skipped and npos returned.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (starts_with_ignoring_ascii_case(text.substr(at), needle)) return at;
  }
  return std::string_view::npos;
}

// An empty string means the body does not have this form. A match is never empty, even for an
// empty message, because the fixed wording is always there.
std::string message_form(std::string_view label, std::uint16_t status, std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return {};
  const json::Value* error = parsed->find("error");
  const json::Value* message = error != nullptr ? error->find("message") : nullptr;
  if (message == nullptr || !message->is_string()) return {};
  const json::Value* code = error->find("code");
  // A numeric code in the body wins over the HTTP status: status 400 with code 429 shows 429. A
  // code given as text is ignored and 400 is shown.
  const std::uint64_t shown_code = code != nullptr && code->is_u64() ? code->unsigned_unchecked() : status;
  return fmt::format("{} API error {}: {}", label, shown_code, cut_at_character(*message->as_string(), kMessageBytes));
}

}  // namespace

std::string_view cut_at_character(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Steps back while the first byte left out continues a character. For "abc€" (6 bytes) and a
  // limit of 4, byte 4 is inside the sign, so the end moves to 3 and "abc" remains.
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return text.substr(0, end);
}

std::string provider_error_text(std::string_view label, std::uint16_t status, std::string_view body) {
  if (std::string message = message_form(label, status, body); !message.empty()) return message;
  if (starts_with_ignoring_ascii_case(body, "<!doctype") || starts_with_ignoring_ascii_case(body, "<html")) {
    const std::size_t open = find_ignoring_case(body, "<title>", 0);
    // The 7 is the length of "<title>". Without an opening tag, npos is carried over, so one test
    // below covers either tag missing.
    const std::size_t close = open == std::string_view::npos ? open : find_ignoring_case(body, "</title>", open + 7);
    if (close != std::string_view::npos) {
      const std::string_view title = trim_white_space(body.substr(open + 7, close - open - 7));
      return fmt::format("{} API error {}: Provider returned error page ({})", label, status_display(status), title);
    }
    return fmt::format("{} API error {}: Provider returned HTML error page", label, status_display(status));
  }
  return fmt::format("{} API error {}: {}", label, status_display(status), cut_at_character(body, kPlainBodyBytes));
}

}  // namespace qz::model_client
