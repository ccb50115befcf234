#pragma once
// For records whose unknown keys count toward the nesting limit of the text
// they are read from: a value under a key the record does not name that
// opens the 128th level is refused at that bracket, wherever the record
// stands, and one level less is read on to the record's own rules.

#include <string>

#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace qz::testing {

// `levels` arrays, one inside the other.
inline std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// Reads `{"x":<127 arrays>}` and `{"x":<126 arrays>}` as each of `Records`.
template <class... Records>
void expect_skipped_values_nest(json::ParseOptions options = {}) {
  const std::string past = R"({"x":)" + nested_arrays(127) + "}";
  const std::string deepest = R"({"x":)" + nested_arrays(126) + "}";
  (
      [&] {
        SCOPED_TRACE(std::string(json::RecordTraits<Records>::name));
        auto refused = json::decode_text<Records>(past, options);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().display(), "recursion limit exceeded at line 1 column 132");
        auto read = json::decode_text<Records>(deepest, options);
        if (!read.has_value()) EXPECT_NE(read.error().message(), "recursion limit exceeded");
      }(),
      ...);
}

}  // namespace qz::testing
