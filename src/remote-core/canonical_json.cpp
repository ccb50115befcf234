/*
 * Walks a JSON value depth first and appends its text to one string owned by the caller.
 * `write_canonical_json` chooses by kind: scalars are written at once, while arrays and, through
 * `write_members`, objects call back into it for their children. The first refused number ends the
 * whole walk, since each level passes the failure up without closing its brackets.
 */
#include "remote-core/canonical_json.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace qz::remote_core {
namespace {

void append_unsigned(std::uint64_t n, std::string& out) {
  // Room for the longest value, the 20 digits of 18446744073709551615, so the conversion cannot
  // run out of space and its error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_signed(std::int64_t n, std::string& out) {
  // The longest signed text, -9223372036854775808, also takes 20 characters.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

Result<void, RefusedNumber> write_number(const json::Value& value, NumberPolicy policy, std::string& out) {
  switch (value.kind()) {
    case json::Value::Kind::kUnsigned: {
      const std::uint64_t n = value.unsigned_unchecked();
      // The limit itself passes: 9007199254740991 is written, 9007199254740992 is refused.
      if (policy == NumberPolicy::kSafeUnsigned && n > kLargestSafeInteger) return fail(RefusedNumber{});
      append_unsigned(n, out);
      return {};
    }
    case json::Value::Kind::kSigned:
      // Refused by kind alone, without reading the number.
      if (policy == NumberPolicy::kSafeUnsigned) return fail(RefusedNumber{});
      append_signed(value.signed_unchecked(), out);
      return {};
    default:
      return fail(RefusedNumber{});
  }
}

// One loop serves both ways of walking an object: over its own entries, or over a sorted list of
// pointers to them. `entry` turns either iterator into the member it stands for.
template <class Iterator, class Entry>
Result<void, RefusedNumber> write_members(Iterator begin, Iterator end, Entry entry, NumberPolicy policy,
                                          std::string& out) {
  out += '{';
  for (Iterator it = begin; it != end; ++it) {
    if (it != begin) out += ',';
    const json::Object::Entry& member = entry(it);
    append_canonical_string(member.first, out);
    out += ':';
    QZ_TRY_VOID(write_canonical_json(member.second, policy, out));
  }
  out += '}';
  return {};
}

}  // namespace

bool canonical_key_less(std::string_view a, std::string_view b) {
  // std::string_view compares through char_traits<char>, which orders bytes
  // as unsigned char and puts a prefix first.
  return a < b;
}

void append_canonical_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // `run` is the start of the bytes not yet copied; plain stretches are appended whole. For a"b
  // the quote at index 1 copies a, writes the escape and sets `run` to 2, and the b follows after
  // the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fall among the
    // control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4U];
        out += kHex[c & 0x0FU];
    }
  }
  // The rest after the last escape; empty when the text ended with an escaped character.
  out.append(text.substr(run));
  out += '"';
}

Result<void, RefusedNumber> write_canonical_json(const json::Value& value, NumberPolicy policy, std::string& out) {
  switch (value.kind()) {
    case json::Value::Kind::kNull:
      out += "null";
      return {};
    case json::Value::Kind::kBool:
      out += *value.as_bool() ? "true" : "false";
      return {};
    case json::Value::Kind::kUnsigned:
    case json::Value::Kind::kSigned:
    case json::Value::Kind::kDouble:
      return write_number(value, policy, out);
    case json::Value::Kind::kString:
      append_canonical_string(*value.as_string(), out);
      return {};
    case json::Value::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const json::Value& element : *value.as_array()) {
        if (!first) out += ',';
        first = false;
        QZ_TRY_VOID(write_canonical_json(element, policy, out));
      }
      out += ']';
      return {};
    }
    case json::Value::Kind::kObject: {
      const json::Object& object = *value.as_object();
      const auto key_less = [](const json::Object::Entry& a, const json::Object::Entry& b) {
        return canonical_key_less(a.first, b.first);
      };
      // A received canonical text parses with its members already in order:
      // they are written as they stand, without a sorted copy.
      if (std::is_sorted(object.begin(), object.end(), key_less)) {
        return write_members(
            object.begin(), object.end(), [](auto it) -> const json::Object::Entry& { return *it; }, policy, out);
      }
      // Pointers are sorted instead of entries, which avoids copying whole subtrees and leaves the
      // caller's object in its own order.
      std::vector<const json::Object::Entry*> members;
      members.reserve(object.size());
      for (const json::Object::Entry& entry : object) members.push_back(&entry);
      std::sort(members.begin(), members.end(), [&](const auto* a, const auto* b) { return key_less(*a, *b); });
      return write_members(
          members.begin(), members.end(), [](auto it) -> const json::Object::Entry& { return **it; }, policy, out);
    }
  }
  // A kind that no case handles is reported as a refusal, not passed off as a success with nothing
  // written.
  return fail(RefusedNumber{});
}

Result<std::string, RefusedNumber> canonical_json_text(const json::Value& value, NumberPolicy policy) {
  std::string out;
  QZ_TRY_VOID(write_canonical_json(value, policy, out));
  return out;
}

}  // namespace qz::remote_core
