#pragma once
// Value: one JSON value, as parsed or as built for writing.
//
// Numbers keep the integer/float distinction of the text they came from:
// integers without sign are unsigned (uint64), negative integers are signed
// (int64), everything with a fraction or exponent is a double. An integer
// beyond 64 bits is held as the nearest double too, but keeps the digits it
// was written with (wide_integer()): a failure names it as the integer it is
// (unless a record reads it as a float, decode_errors.hpp), a tag written as
// one is told from a float, and it is written back as written. Constructing a Value from a C++ integer follows the same rule, so
// Value(5) == Value(5u) and Value(-1) holds an int64.
//
// Objects keep their keys in insertion order; a repeated insert_or_assign
// replaces the value in place (the key keeps its first position). Object
// equality ignores key order, as JSON object equality does.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qz::json {

class Value;
using Array = std::vector<Value>;

class Object {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  Object() = default;
  Object(std::initializer_list<Entry> entries);

  // The value under `key`, or nullptr. Pointers into an Object (and its
  // iterators) are invalidated by any insertion or erase.
  [[nodiscard]] const Value* find(std::string_view key) const;
  [[nodiscard]] Value* find(std::string_view key);
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Sets `key` to `value`: replaces an existing value in place, else appends.
  // Returns the stored value.
  Value& insert_or_assign(std::string key, Value value);
  // Removes `key` (keeping the order of the rest); true when it was there.
  bool erase(std::string_view key);
  // Removes `key` by moving the last member into its place (the others keep
  // theirs): the order a swap-removing map leaves, for files whose members
  // must come out in exactly that order. True when `key` was there.
  bool erase_moving_last(std::string_view key);

  // Defined below Value: naming a member of std::vector<Entry> in a body
  // instantiates it, and that needs Value complete.
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  void reserve(std::size_t n);
  void clear();

  [[nodiscard]] const_iterator begin() const { return entries_.begin(); }
  [[nodiscard]] const_iterator end() const { return entries_.end(); }
  [[nodiscard]] iterator begin() { return entries_.begin(); }
  [[nodiscard]] iterator end() { return entries_.end(); }
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

  // Appends without looking for an existing key. The caller guarantees that
  // `key` is not present (the parser, which tracks keys itself).
  Value& append_unchecked(std::string key, Value value);

  friend bool operator==(const Object& a, const Object& b);

 private:
  // The reader builds each member in its place.
  friend class Reader;
  std::vector<Entry> entries_;
};

// The double alternative of a Value. The digits of an integer beyond 64 bits
// stay beside its double; shared, so that copying such a value stays cheap
// and a plain double pays only for an empty pointer.
struct DoubleNumber {
  double value = 0;
  std::shared_ptr<const std::string> integer_digits;

  friend bool operator==(const DoubleNumber& a, const DoubleNumber& b) {
    if (a.integer_digits == nullptr || b.integer_digits == nullptr) {
      return a.integer_digits == b.integer_digits && a.value == b.value;
    }
    return *a.integer_digits == *b.integer_digits;
  }
};

class Value {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kUnsigned, kSigned, kDouble, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}                         // NOLINT(google-explicit-constructor)
  Value(bool b) : data_(b) {}                      // NOLINT
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I n) {  // NOLINT
    if constexpr (std::is_signed_v<I>) {
      if (n < 0) {
        data_ = static_cast<std::int64_t>(n);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(n);
  }
  Value(double d) : data_(DoubleNumber{d, nullptr}) {}  // NOLINT
  // An integer beyond 64 bits, as written (an optional '-' and digits):
  // a double that keeps its digits.
  static Value wide_integer(std::string_view digits);
  // A float is stored as the double nearest to its shortest decimal form, so
  // 0.85f reads and writes as 0.85 rather than 0.8500000238418579.
  Value(float f);                                                       // NOLINT
  Value(std::string s) : data_(std::move(s)) {}                         // NOLINT
  Value(std::string_view s) : data_(std::string(s)) {}                  // NOLINT
  Value(const char* s) : data_(std::string(s)) {}                       // NOLINT
  Value(Array a) : data_(std::move(a)) {}                               // NOLINT
  Value(Object o) : data_(std::move(o)) {}                              // NOLINT

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(data_.index()); }
  [[nodiscard]] bool is_null() const { return kind() == Kind::kNull; }
  [[nodiscard]] bool is_bool() const { return kind() == Kind::kBool; }
  [[nodiscard]] bool is_number() const {
    return kind() == Kind::kUnsigned || kind() == Kind::kSigned || kind() == Kind::kDouble;
  }
  // An integer that fits in int64 / uint64.
  [[nodiscard]] bool is_i64() const;
  [[nodiscard]] bool is_u64() const { return kind() == Kind::kUnsigned; }
  [[nodiscard]] bool is_double() const { return kind() == Kind::kDouble; }
  [[nodiscard]] bool is_string() const { return kind() == Kind::kString; }
  [[nodiscard]] bool is_array() const { return kind() == Kind::kArray; }
  [[nodiscard]] bool is_object() const { return kind() == Kind::kObject; }

  // Scalars: the value when this Value holds that kind (integers converted
  // when they fit), otherwise nullopt.
  [[nodiscard]] std::optional<bool> as_bool() const;
  [[nodiscard]] std::optional<std::int64_t> as_i64() const;
  [[nodiscard]] std::optional<std::uint64_t> as_u64() const;
  // Any number as a double.
  [[nodiscard]] std::optional<double> as_f64() const;
  // The digits of an integer beyond 64 bits (sign included), or nullptr.
  [[nodiscard]] const std::string* wide_integer() const {
    const auto* number = std::get_if<DoubleNumber>(&data_);
    return number != nullptr ? number->integer_digits.get() : nullptr;
  }
  // Strings, arrays and objects: a pointer into this Value, or nullptr.
  [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  [[nodiscard]] std::string* as_string() { return std::get_if<std::string>(&data_); }
  [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&data_); }
  [[nodiscard]] Array* as_array() { return std::get_if<Array>(&data_); }
  [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&data_); }
  [[nodiscard]] Object* as_object() { return std::get_if<Object>(&data_); }

  // The member `key` of an object; nullptr when missing or not an object.
  [[nodiscard]] const Value* find(std::string_view key) const;

  // Raw access for code that switches on kind() (precondition: that kind).
  [[nodiscard]] std::uint64_t unsigned_unchecked() const { return std::get<std::uint64_t>(data_); }
  [[nodiscard]] std::int64_t signed_unchecked() const { return std::get<std::int64_t>(data_); }
  [[nodiscard]] double double_unchecked() const { return std::get<DoubleNumber>(data_).value; }

  // Same kind and same content; integers and doubles never compare equal
  // (1 != 1.0), objects compare without regard to key order.
  friend bool operator==(const Value& a, const Value& b) = default;

 private:
  // The reader builds each value in its place.
  friend class Reader;
  // The alternative order matches Kind.
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, DoubleNumber, std::string, Array, Object> data_;
};

inline std::size_t Object::size() const { return entries_.size(); }
inline bool Object::empty() const { return entries_.empty(); }
inline void Object::reserve(std::size_t n) { entries_.reserve(n); }
inline void Object::clear() { entries_.clear(); }

}  // namespace qz::json
