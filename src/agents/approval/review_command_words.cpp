// The shell-like splitter of the private review policy. It is a security
// boundary: anything a shell would expand or treat as an operator is refused
// rather than interpreted.

#include <string>

#include "agents/approval/private_review_policy.hpp"
#include "core/utf8.hpp"

namespace qz::approval_server {

namespace {

bool review_is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool review_is_operator(char32_t c) {
  constexpr std::u32string_view kOperators = U"!$%&()*;<>?[]^{|}~`";
  return kOperators.find(c) != std::u32string_view::npos;
}

}  // namespace

Result<std::vector<std::string>, std::string> split_review_command(std::string_view command) {
  if (!is_valid_utf8(command)) return fail(std::string("Private review Git commands cannot contain control characters"));
  enum class Quote { kNone, kSingle, kDouble };
  std::vector<std::string> words;
  std::string word;
  Quote quote = Quote::kNone;
  bool escaped = false;
  for (const char32_t c : Utf8CodePoints(command)) {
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
