/*
 * Appends compact JSON to the caller's string, one token at a time. The state between calls is the
 * need_comma_ flag: a finished value or closing bracket sets it, an opening bracket or a key
 * clears it, and separate() turns it into a comma before the next token. No stack of open
 * containers is kept, so the order of calls is up to the caller. value() walks a Value tree
 * recursively through these same calls.
 */
#include "core/json/writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <variant>

#include "core/json/string_scan.hpp"

namespace qz::json {
namespace {

constexpr char kWriterHexDigits[] = "0123456789abcdef";

// 0: as is; otherwise the character after the backslash ('u' = \u00XX).
constexpr auto kWriterEscapes = [] {
  std::array<char, 256> table{};
  // The general form is filled in first, and the lines below replace it where a short escape
  // exists.
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Index of the first byte at or after `i` that needs an escape.
std::size_t writer_skip_plain_bytes(const char* p, std::size_t i, std::size_t n) {
  return string_scan::skip_plain_bytes<string_scan::NonAscii::kPlain>(p, i, n);
}

template <class I>
void append_integer(std::string& out, I n) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room and its error code need not be looked at.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

}  // namespace

void write_escaped_string(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const std::size_t n = s.size();
  // Start of the plain bytes not yet copied. For a"b the scan stops at 1, a and the escaped quote
  // are appended, run becomes 2, and b is copied after the loop.
  std::size_t run = 0;
  std::size_t i = 0;
  while (true) {
    i = writer_skip_plain_bytes(p, i, n);
    if (i >= n) break;
    // Unsigned, so that a byte from 0x80 up could not become a negative table index.
    const auto c = static_cast<unsigned char>(p[i]);
    out.append(p + run, i - run);
    const char escape = kWriterEscapes[c];
    if (escape == 'u') {
      const char seq[6] = {'\\', 'u', '0', '0', kWriterHexDigits[c >> 4], kWriterHexDigits[c & 0xf]};
      out.append(seq, sizeof seq);
    } else {
      const char seq[2] = {'\\', escape};
      out.append(seq, sizeof seq);
    }
    run = ++i;
  }
  out.append(p + run, n - run);
  out.push_back('"');
}

void Writer::null() {
  separate();
  out_ += "null";
  need_comma_ = true;
}

void Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  need_comma_ = true;
}

void Writer::signed_integer(std::int64_t n) {
  separate();
  append_integer(out_, n);
  need_comma_ = true;
}

void Writer::unsigned_integer(std::uint64_t n) {
  separate();
  append_integer(out_, n);
  need_comma_ = true;
}

void Writer::number(double d) {
  separate();
  write_double(out_, d);
  need_comma_ = true;
}

void Writer::number(float f) {
  separate();
  write_float(out_, f);
  need_comma_ = true;
}

void Writer::string(std::string_view s) {
  separate();
  write_escaped_string(out_, s);
  need_comma_ = true;
}

void Writer::raw(std::string_view json) {
  separate();
  out_ += json;
  need_comma_ = true;
}

void Writer::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
}

void Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}

void Writer::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
}

void Writer::key(std::string_view k) {
  separate();
  write_escaped_string(out_, k);
  out_.push_back(':');
  // Cleared so that the member's value follows the colon without a comma.
  need_comma_ = false;
}

void Writer::end_object() {
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: null(); return;
    case Value::Kind::kBool: boolean(*v.as_bool()); return;
    case Value::Kind::kUnsigned: integer(v.unsigned_unchecked()); return;
    case Value::Kind::kSigned: integer(v.signed_unchecked()); return;
    case Value::Kind::kDouble:
      // Digits kept as text are copied unchanged, since printing them by way of a double could
      // round them.
      if (const std::string* digits = v.wide_integer()) {
        raw(*digits);
        return;
      }
      number(v.double_unchecked());
      return;
    case Value::Kind::kString: string(*v.as_string()); return;
    case Value::Kind::kArray:
      begin_array();
      for (const Value& item : *v.as_array()) value(item);
      end_array();
      return;
    case Value::Kind::kObject:
      begin_object();
      for (const auto& [k, item] : *v.as_object()) {
        key(k);
        value(item);
      }
      end_object();
      return;
  }
}

std::string to_string(const Value& value) {
  std::string out;
  Writer w(out);
  w.value(value);
  return out;
}

}  // namespace qz::json
