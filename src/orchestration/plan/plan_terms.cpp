/*
 * Predicates and readers over JSON values that the plan checks build their rules from. The integer
 * tests narrow step by step, kind first and range second, and both float helpers rest on
 * finite_non_negative. Input of the wrong kind is answered with false, nullopt or nullptr, which
 * leaves the wording of a refusal to the caller.
 */
#include "orchestration/plan/plan_terms.hpp"

#include <cmath>
#include <limits>

#include "core/white_space.hpp"

namespace qz::orchestration::plan {

bool is_non_negative_integer(const json::Value& value) { return value.kind() == json::Value::Kind::kUnsigned; }

bool is_integer_between(const json::Value& value, std::uint64_t low, std::uint64_t high) {
  // The kind is settled before unsigned_unchecked reads the payload, so a negative number, a float
  // or a string ends here.
  if (!is_non_negative_integer(value)) return false;
  const std::uint64_t n = value.unsigned_unchecked();
  return n >= low && n <= high;
}

bool is_positive_integer(const json::Value& value) {
  return is_integer_between(value, 1, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

bool is_finite_non_negative_number(const json::Value& value) { return finite_non_negative(&value).has_value(); }

std::optional<double> finite_non_negative(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double d = *value->as_f64();
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d;
}

// Trimming only takes characters off the ends, so equal sizes already mean equal text.
bool is_trimmed(std::string_view text) { return trim_white_space(text).size() == text.size(); }

bool has_exact_keys(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const json::Object* object = value.as_object();
  // With equal sizes, finding each listed key rules out extra ones. This needs `keys` to be free
  // of repeats: {a, a} would match an object with keys a and b.
  if (object == nullptr || object->size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (!object->contains(key)) return false;
  }
  return true;
}

const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value == nullptr ? nullptr : value->as_string();
}

}  // namespace qz::orchestration::plan
