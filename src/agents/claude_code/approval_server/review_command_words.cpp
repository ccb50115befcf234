// The shell-like splitter of the private review policy. It is a security
// boundary: anything a shell would expand or treat as an operator is refused
// rather than interpreted.

#include <string>

#include "agents/claude_code/approval_server/private_review_policy.hpp"
#include "core/utf8.hpp"

namespace qz::approval_server {

namespace {

bool review_is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool review_is_operator(char32_t c) {
  constexpr std::u32string_view kOperators = U"!$%&()*;<>?[]^{|}~`";
  return kOperators.find(c) != std::u32string_view::npos;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes well-formed UTF-8 (the caller checked it).
std::u32string review_decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>, std::string> split_review_command(std::string_view command) {
  if (!is_valid_utf8(command)) return fail(std::string("Private review Git commands cannot contain control characters"));
  enum class Quote { kNone, kSingle, kDouble };
  std::vector<std::string> words;
  std::string word;
  Quote quote = Quote::kNone;
  bool escaped = false;
  for (char32_t c : review_decode(command)) {
    if (escaped) {
      append_utf8(word, c);
      escaped = false;
      continue;
    }
    if (quote == Quote::kNone) {
      if (c == U'\\') {
        escaped = true;
      } else if (c == U' ' || c == U'\t') {
        if (!word.empty()) words.push_back(std::exchange(word, {}));
      } else if (c == U'\'') {
        quote = Quote::kSingle;
      } else if (c == U'"') {
        quote = Quote::kDouble;
      } else if (review_is_operator(c)) {
        return fail(std::string("Private review Git commands cannot use shell expansion or operators"));
      } else if (review_is_control(c)) {
        return fail(std::string("Private review Git commands cannot contain control characters"));
      } else {
        append_utf8(word, c);
      }
      continue;
    }
    const char32_t closing = quote == Quote::kSingle ? U'\'' : U'"';
    if (c == closing) {
      quote = Quote::kNone;
    } else if (quote == Quote::kDouble && c == U'\\') {
      escaped = true;
    } else if (c == U'$' || c == U'`' || review_is_control(c)) {
      return fail(std::string("Private review Git commands cannot use shell expansion"));
    } else {
      append_utf8(word, c);
    }
  }
  if (quote != Quote::kNone || escaped) return fail(std::string("Private review Git command has incomplete quoting"));
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace qz::approval_server
