#include "remote-core/canonical_json_check.hpp"

#include <cstdint>
#include <string>

namespace qz::remote_core {
namespace {

constexpr int kDeepestNesting = 127;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper-case digits are not what the writer writes
}

class CanonicalScanner {
 public:
  CanonicalScanner(std::string_view text, NumberPolicy policy) : text_(text), policy_(policy) {}

  bool scan() { return value(0) && at_ == text_.size(); }

 private:
  [[nodiscard]] bool more() const { return at_ < text_.size(); }
  [[nodiscard]] char peek() const { return text_[at_]; }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (!more()) return false;
    switch (peek()) {
      case 'n':
        return literal("null");
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case '"':
        return string(nullptr, nullptr);
      case '[':
        return array(depth + 1);
      case '{':
        return object(depth + 1);
      default:
        return number();
    }
  }

  // An integer in the writer's spelling: no sign but a leading minus for a
  // negative (under the any-integer policy), no leading zero, no fraction or
  // exponent (those make the parser hold a double, which is never written).
  bool number() {
    bool negative = false;
    if (peek() == '-') {
      if (policy_ == NumberPolicy::kSafeUnsigned) return false;
      negative = true;
      ++at_;
    }
    const std::size_t start = at_;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    while (more() && peek() >= '0' && peek() <= '9') {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      overflow |= magnitude > (UINT64_MAX - digit) / 10;
      magnitude = magnitude * 10 + digit;
      ++at_;
    }
    const std::size_t digits = at_ - start;
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    if (more() && (peek() == '.' || peek() == 'e' || peek() == 'E')) return false;
    if (overflow) return false;
    if (negative) return magnitude != 0 && magnitude <= (std::uint64_t{1} << 63U);
    return policy_ == NumberPolicy::kAnyInteger || magnitude <= kLargestSafeInteger;
  }

  // A string with only the writer's escapes. Its unescaped bytes are
  // `view` into the text when it has no escape, else written to `unescaped`
  // (object keys are compared unescaped).
  bool string(std::string_view* view, std::string* unescaped) {
    const std::size_t start = ++at_;  // past the opening quote
    bool escaped = false;
    while (true) {
      // The run of bytes written as they stand.
      while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++at_;
      }
      if (!more()) return false;
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        if (view != nullptr) {
          if (!escaped) {
            *view = text_.substr(start, at_ - start);
          } else {
            unescaped->append(text_.substr(run_start_, at_ - run_start_));
            *view = *unescaped;
          }
        }
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (view != nullptr) {
        if (!escaped) {
          unescaped->assign(text_.substr(start, at_ - start));
        } else {
          unescaped->append(text_.substr(run_start_, at_ - run_start_));
        }
      }
      escaped = true;
      char decoded = 0;
      if (!escape(decoded)) return false;
      if (view != nullptr) *unescaped += decoded;
      run_start_ = at_;
    }
  }

  // One escape at the reverse solidus; `at_` moves past it.
  bool escape(char& decoded) {
    if (at_ + 1 >= text_.size()) return false;
    switch (text_[at_ + 1]) {
      case '"':
        decoded = '"';
        break;
      case '\\':
        decoded = '\\';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 'u': {
        if (at_ + 6 > text_.size() || text_.substr(at_ + 2, 2) != "00") return false;
        const int high = hex_digit(text_[at_ + 4]);
        const int low = hex_digit(text_[at_ + 5]);
        if (high < 0 || high > 1 || low < 0) return false;
        decoded = static_cast<char>(high * 16 + low);
        // The writer uses the short forms for these five.
        if (decoded == '\b' || decoded == '\t' || decoded == '\n' || decoded == '\f' || decoded == '\r') {
          return false;
        }
        at_ += 6;
        return true;
      }
      default:
        return false;
    }
    at_ += 2;
    return true;
  }

  bool array(int depth) {
    if (depth > kDeepestNesting) return false;
    ++at_;
    if (more() && peek() == ']') {
      ++at_;
      return true;
    }
    while (true) {
      if (!value(depth)) return false;
      if (!more()) return false;
      if (peek() == ']') {
        ++at_;
        return true;
      }
      if (peek() != ',') return false;
      ++at_;
    }
  }

  bool object(int depth) {
    if (depth > kDeepestNesting) return false;
    ++at_;
    if (more() && peek() == '}') {
      ++at_;
      return true;
    }
    // Two buffers for keys with escapes: the previous key may live in one.
    std::string buffers[2];
    std::string_view previous;
    bool first = true;
    for (int turn = 0;; turn ^= 1) {
      if (!more() || peek() != '"') return false;
      std::string_view key;
      buffers[turn].clear();
      if (!string(&key, &buffers[turn])) return false;
      // Strictly ascending: out of order or repeated keys are not canonical.
      if (!first && !canonical_key_less(previous, key)) return false;
      first = false;
      previous = key;
      if (!more() || peek() != ':') return false;
      ++at_;
      if (!value(depth)) return false;
      if (!more()) return false;
      if (peek() == '}') {
        ++at_;
        return true;
      }
      if (peek() != ',') return false;
      ++at_;
    }
  }

  std::string_view text_;
  NumberPolicy policy_;
  std::size_t at_ = 0;
  std::size_t run_start_ = 0;  // where the current run of a string with escapes starts
};

}  // namespace

bool is_canonical_json_text(std::string_view text, NumberPolicy policy) {
  return CanonicalScanner(text, policy).scan();
}

}  // namespace qz::remote_core
