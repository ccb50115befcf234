/*
 * Implements lookup and editing of JSON objects, and the number conversions of Value. An object is
 * a flat vector of entries searched from the front, so member order survives and each lookup costs
 * time linear in the size. Numbers sit in one of three alternatives, and the accessors convert
 * between them only where the target type allows it.
 */
#include "core/json/value.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace qz::json {

// The digits of a wide integer must not make every Value larger.
static_assert(sizeof(DoubleNumber) <= sizeof(std::string));

Object::Object(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // A repeated key keeps its first place and takes the last value: {a:1, b:2, a:3} becomes {a:3,
  // b:2}.
  for (const Entry& entry : entries) insert_or_assign(entry.first, entry.second);
}

const Value* Object::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

Value& Object::insert_or_assign(std::string key, Value value) {
  // The search must finish before `key` is moved into a new entry, since it compares against a
  // view of that string.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return entries_.emplace_back(std::move(key), std::move(value)).second;
}

Value& Object::append_unchecked(std::string key, Value value) {
  return entries_.emplace_back(std::move(key), std::move(value)).second;
}

bool Object::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

bool Object::erase_moving_last(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      // The test keeps the last entry from being move-assigned to itself. Erasing b from [a, b, c,
      // d] leaves [a, d, c].
      if (std::next(it) != entries_.end()) *it = std::move(entries_.back());
      entries_.pop_back();
      return true;
    }
  }
  return false;
}

bool operator==(const Object& a, const Object& b) {
  // With equal sizes and unique keys, finding each entry of `a` in `b` is enough. A duplicate let
  // in through append_unchecked() would break this: {x:1, x:1} would equal {x:1, y:2}.
  if (a.size() != b.size()) return false;
  for (const Object::Entry& entry : a.entries_) {
    const Value* other = b.find(entry.first);
    if (other == nullptr || !(*other == entry.second)) return false;
  }
  return true;
}

Value::Value(float f) {
  // NaN and infinities have no decimal digits to go through, so they are widened directly.
  if (!std::isfinite(f)) {
    data_ = DoubleNumber{static_cast<double>(f), nullptr};
    return;
  }
  // The float's own shortest digits, read back as a double.
  char buf[64];
  const auto written = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, written.ptr, d);
  data_ = DoubleNumber{d, nullptr};
}

Value Value::wide_integer(std::string_view digits) {
  // The reader has checked the digits and that they fit a double's range.
  double d = 0;
  // from_chars leaves `d` untouched when the number is out of range, so digits beyond a double
  // would be stored as 0 beside their text.
  std::from_chars(digits.data(), digits.data() + digits.size(), d);
  Value out;
  out.data_ = DoubleNumber{d, std::make_shared<const std::string>(digits)};
  return out;
}

bool Value::is_i64() const {
  switch (kind()) {
    case Kind::kSigned: return true;
    case Kind::kUnsigned:
      // 9223372036854775807 still passes; one more fits only uint64.
      return unsigned_unchecked() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    default: return false;
  }
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (!is_i64()) return std::nullopt;
  if (kind() == Kind::kSigned) return signed_unchecked();
  return static_cast<std::int64_t>(unsigned_unchecked());
}

std::optional<std::uint64_t> Value::as_u64() const {
  // Negative integers are the signed kind, so they give nullopt rather than wrapping.
  if (kind() == Kind::kUnsigned) return unsigned_unchecked();
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind()) {
    // Integers above 2^53 may round: 9007199254740993 comes back as 9007199254740992.
    case Kind::kUnsigned: return static_cast<double>(unsigned_unchecked());
    case Kind::kSigned: return static_cast<double>(signed_unchecked());
    case Kind::kDouble: return double_unchecked();
    default: return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const {
  if (const Object* object = as_object()) return object->find(key);
  return nullptr;
}

}  // namespace qz::json
