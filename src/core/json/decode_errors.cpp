/*
 * Builds the texts of decoding failures in two steps: the describe functions phrase what was
 * found, and the error functions set that phrase beside what was expected and wrap it as a data
 * error. Text passed with an Echoes argument goes through echoed_input, so its length limit is
 * applied in one place. A thread-local depth, raised and lowered by WideIntegersAsFloats, decides
 * whether both describe overloads name a wide integer by its digits or as a float.
 */
#include "core/json/decode_errors.hpp"

#include <fmt/format.h>

#include "core/json/echoed_input.hpp"
#include "core/json/writer.hpp"
#include "core/text_debug.hpp"
#include "core/utf8.hpp"

namespace qz::json {
namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string decode_errors_one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Meant for three or more names. An empty list would also land here and give a bare "one of ",
  // so callers handle that case first.
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// How many WideIntegersAsFloats scopes this thread is inside.
thread_local int wide_integers_as_floats_depth = 0;

}  // namespace

// Scopes may nest: a depth rather than a flag keeps the outer scope in force when an inner one
// ends. An inactive scope leaves the depth alone, so it does not switch off an active one around
// it.
WideIntegersAsFloats::WideIntegersAsFloats(bool active) : active_(active) {
  if (active_) ++wide_integers_as_floats_depth;
}

// Must run on the thread that constructed the scope, because the depth it lowers is thread-local.
WideIntegersAsFloats::~WideIntegersAsFloats() {
  if (active_) --wide_integers_as_floats_depth;
}

bool wide_integers_read_as_floats() { return wide_integers_as_floats_depth > 0; }

std::string echoed_input(std::string_view text, Echoes echoes) {
  if (echoes == Echoes::kWhole) return std::string(text);
  return cut_with_ellipsis(text, kEchoedInputCharacters);
}

// The cut comes before the quoting, so the limit counts characters of the input and the ellipsis
// ends up inside the quotes.
std::string describe_string(std::string_view text, Echoes echoes) {
  return "string " + debug_quote(echoed_input(text, echoes));
}

std::string describe_integer(std::uint64_t n) { return fmt::format("integer `{}`", n); }

std::string describe_integer(std::int64_t n) { return fmt::format("integer `{}`", n); }

std::string describe_integer(std::string_view digits) { return fmt::format("integer `{}`", digits); }

std::string describe(const Number& number) {
  switch (number.kind) {
    case Number::Kind::kUnsigned: return describe_integer(number.u);
    case Number::Kind::kSigned: return describe_integer(number.i);
    case Number::Kind::kDouble: break;
  }
  // A non-empty wide_integer holds the digits as written, which the double may have rounded.
  // Inside an active scope they are passed over and the double is named instead.
  if (!number.wide_integer.empty() && !wide_integers_read_as_floats()) return describe_integer(number.wide_integer);
  return "floating point `" + format_double(number.d) + "`";
}

// Applies the same wide-integer rule as the Number overload. Strings take the default echo and are
// therefore cut, while arrays and objects are named by shape alone, so their contents never reach
// the message.
std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: return "null";
    case Value::Kind::kBool: return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::kUnsigned: return describe_integer(value.unsigned_unchecked());
    case Value::Kind::kSigned: return describe_integer(value.signed_unchecked());
    case Value::Kind::kDouble:
      if (const std::string* digits = value.wide_integer(); digits != nullptr && !wide_integers_read_as_floats()) {
        return describe_integer(*digits);
      }
      return "floating point `" + format_double(value.double_unchecked()) + "`";
    case Value::Kind::kString: return describe_string(*value.as_string());
    case Value::Kind::kArray: return "sequence";
    case Value::Kind::kObject: return "map";
  }
  // Reached only if kind() yields something outside the cases above.
  return "value";
}

JsonError invalid_type(std::string_view found, std::string_view expected) {
  return JsonError::data(fmt::format("invalid type: {}, expected {}", found, expected));
}

JsonError invalid_value(std::string_view found, std::string_view expected) {
  return JsonError::data(fmt::format("invalid value: {}, expected {}", found, expected));
}

JsonError invalid_length(std::size_t length, std::string_view expected) {
  return JsonError::data(fmt::format("invalid length {}, expected {}", length, expected));
}

JsonError missing_field(std::string_view name) { return JsonError::data(fmt::format("missing field `{}`", name)); }

JsonError duplicate_field(std::string_view name, Echoes echoes) {
  return JsonError::data(fmt::format("duplicate field `{}`", echoed_input(name, echoes)));
}

JsonError unknown_field(std::string_view name, std::span<const std::string_view> expected, Echoes echoes) {
  const std::string echoed = echoed_input(name, echoes);
  // Handled apart because decode_errors_one_of has no wording for an empty list.
  if (expected.empty()) return JsonError::data(fmt::format("unknown field `{}`, there are no fields", echoed));
  return JsonError::data(fmt::format("unknown field `{}`, expected {}", echoed, decode_errors_one_of(expected)));
}

JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected, Echoes echoes) {
  const std::string echoed = echoed_input(name, echoes);
  if (expected.empty()) return JsonError::data(fmt::format("unknown variant `{}`, there are no variants", echoed));
  return JsonError::data(fmt::format("unknown variant `{}`, expected {}", echoed, decode_errors_one_of(expected)));
}

std::string with_elements(std::string_view record, std::size_t count) {
  // Only a count of 1 takes the singular; 0 gives "0 elements".
  return fmt::format("{} with {} {}", record, count, count == 1 ? "element" : "elements");
}

}  // namespace qz::json
