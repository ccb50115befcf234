#include "remote-core/canonical_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/parse.hpp"
#include "remote-core/jcs.hpp"

namespace qz::remote_core {
namespace {

std::optional<std::string> safe_text(std::string_view json_text) {
  auto value = json::parse(json_text);
  EXPECT_TRUE(value.has_value()) << json_text;
  auto out = canonical_json_text(*value, NumberPolicy::kSafeUnsigned);
  if (!out.has_value()) return std::nullopt;
  return *out;
}

TEST(CanonicalJson, WritesTheOneForm) {
  struct Case {
    std::string_view input;
    std::string_view canonical;
  };
  const Case cases[] = {
      {R"({"b":1,"a":[true,null]})", R"({"a":[true,null],"b":1})"},
      {R"({"b":0,"a":0,"B":0,"ab":0})", R"({"B":0,"a":0,"ab":0,"b":0})"},
      {R"({ "x" : { "z":1, "y":2 } })", R"({"x":{"y":2,"z":1}})"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"9007199254740991", "9007199254740991"},
      {R"("\u00e9")", "\"\xC3\xA9\""},
      {R"("\u001F\n\t/\u007f\u0001\"\\")", "\"\\u001f\\n\\t/\x7F\\u0001\\\"\\\\\""},
      {R"({"\ue000":1,"\ud83d\ude00":2})", "{\"\xEE\x80\x80\":1,\"\xF0\x9F\x98\x80\":2}"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_text(c.input), std::string(c.canonical)) << c.input;
}

TEST(CanonicalJson, TaskSyncPolicyRefusesEveryNumberOutsideTheSafeIntegers) {
  for (std::string_view input :
       {"9007199254740992", "-1", "0.5", "1.0", "1e3", "-0", R"({"a":{"b":[1,2,1.0]}})", R"([18446744073709551615])"}) {
    EXPECT_EQ(safe_text(input), std::nullopt) << input;
  }
}

TEST(CanonicalJson, ParsedNumbersKeepTheirFloatingPointForm) {
  for (std::string_view input : {"1.0", "1e3", "-0"}) {
    auto value = json::parse(input);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->is_double()) << input;
  }
}

std::optional<jcs::CanonicalJsonError> jcs_failure(std::string_view bytes) {
  auto out = jcs::parse_canonical_json_object(bytes);
  if (out.has_value()) return std::nullopt;
  return out.error();
}

TEST(Jcs, ParseAcceptsOnlyItsOwnCanonicalObjects) {
  using E = jcs::CanonicalJsonError;
  struct Case {
    std::string input;
    std::optional<E> failure;
  };
  const Case cases[] = {
      {"{}", std::nullopt},
      {R"({"A":1,"a":-9223372036854775808,"ab":18446744073709551615})", std::nullopt},
      {"{\"a\":\"\\u001f\\t\"}", std::nullopt},
      {"{}\n", E::kNotCanonical},
      {"{}x", E::kInvalidJson},
      {"[]", E::kNotAnObject},
      {"\"a\"", E::kNotAnObject},
      {"1", E::kNotAnObject},
      {"null", E::kNotAnObject},
      {R"({"a":1.0})", E::kUnsupportedNumber},
      {R"({"b":1e2,"a":1})", E::kUnsupportedNumber},
      {R"({"a":-0})", E::kUnsupportedNumber},
      {R"({"a":18446744073709551616})", E::kUnsupportedNumber},
      {R"({"b":1,"a":1})", E::kNotCanonical},
      {R"({"a":"\u0061"})", E::kNotCanonical},
      {R"({"a":"\/"})", E::kNotCanonical},
      {R"({"a":"\u001F"})", E::kNotCanonical},
      {R"({"a":"\u0009"})", E::kNotCanonical},
      {R"({"a":1,"a":1})", E::kNotCanonical},
      {R"({"a":01})", E::kInvalidJson},
      {"{\"a\":\"\xFF\"}", E::kInvalidJson},
  };
  for (const Case& c : cases) EXPECT_EQ(jcs_failure(c.input), c.failure) << c.input;
}

TEST(Jcs, NestingStopsAfter127Levels) {
  auto nested = [](int depth) {
    std::string text = "{\"a\":";
    for (int i = 1; i < depth; ++i) text += '[';
    text += "0";
    for (int i = 1; i < depth; ++i) text += ']';
    return text + "}";
  };
  EXPECT_EQ(jcs_failure(nested(127)), std::nullopt);
  EXPECT_EQ(jcs_failure(nested(128)), jcs::CanonicalJsonError::kInvalidJson);
}

}  // namespace
}  // namespace qz::remote_core
