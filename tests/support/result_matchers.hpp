#pragma once
// gmock matchers for Result<T, E> that print the error when they fail:
//
//   ASSERT_THAT(store.load(id), IsOk());
//   EXPECT_THAT(parse(text), HasError("missing field `id`"));
//   EXPECT_THAT(read_count(), HasValue(3));
//
// An error is shown through its display() (or as is when it is a string).

#include <gmock/gmock.h>

#include <string>
#include <type_traits>

namespace qz::testing {

template <class E>
std::string describe_result_error(const E& error) {
  if constexpr (requires { error.display(); }) {
    return std::string(error.display());
  } else if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(error);
  } else {
    return "<error>";
  }
}

MATCHER(IsOk, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "failed with: " << describe_result_error(arg.error());
  return false;
}

MATCHER_P(HasError, text, "fails with \"" + std::string(text) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  std::string shown = describe_result_error(arg.error());
  *result_listener << "failed with: " << shown;
  return shown == std::string(text);
}

MATCHER_P(HasErrorContaining, part, "fails with a text containing \"" + std::string(part) + "\"") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  std::string shown = describe_result_error(arg.error());
  *result_listener << "failed with: " << shown;
  return shown.find(std::string(part)) != std::string::npos;
}

MATCHER_P(HasValue, expected, "succeeds with " + ::testing::PrintToString(expected)) {
  if (!arg.has_value()) {
    *result_listener << "failed with: " << describe_result_error(arg.error());
    return false;
  }
  *result_listener << "value: " << ::testing::PrintToString(*arg);
  return *arg == expected;
}

}  // namespace qz::testing
