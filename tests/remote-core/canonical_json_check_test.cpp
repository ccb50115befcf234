#include "remote-core/canonical_json_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/utf8.hpp"

namespace qz::remote_core {
namespace {

// What the one-pass check must agree with: parse, write again, compare.
bool reencodes_to_itself(std::string_view text, NumberPolicy policy) {
  auto value = json::parse(text);
  if (!value.has_value()) return false;
  auto written = canonical_json_text(*value, policy);
  return written.has_value() && *written == text;
}

TEST(CanonicalJsonCheck, AgreesWithParsingAndWritingAgainOnEveryNearbyText) {
  const std::vector<std::string> seeds = {
      R"({"B":[true,false,null],"a":{"":0,"x":"\u001f\n\"\\/"},"ab":9007199254740991})",
      R"([{"k":"\u0000\b\t\f\r é"},[],{},-1,0,10,"\u007f"])",
      R"({"a\n":1,"a\u001f":2,"b":-9223372036854775808,"c":18446744073709551615})",
      "{\"\xEE\x80\x80\":1,\"\xF0\x9F\x98\x80\":[[[1]]]}",
  };
  const std::string inserts[] = {" ", "0", "-", ".", "e", "\"", "\\", ",", ":", "}", "]", "u", "F", "1"};
  int compared = 0;
  for (const std::string& seed : seeds) {
    std::vector<std::string> texts = {seed};
    for (std::size_t i = 0; i < seed.size(); ++i) {
      std::string removed = seed;
      removed.erase(i, 1);
      texts.push_back(removed);
      for (const std::string& insert : inserts) {
        std::string inserted = seed;
        inserted.insert(i, insert);
        texts.push_back(inserted);
      }
    }
    for (const std::string& text : texts) {
      if (!is_valid_utf8(text)) continue;
      for (NumberPolicy policy : {NumberPolicy::kSafeUnsigned, NumberPolicy::kAnyInteger}) {
        ASSERT_EQ(is_canonical_json_text(text, policy), reencodes_to_itself(text, policy))
            << text << (policy == NumberPolicy::kAnyInteger ? " (any integer)" : " (safe unsigned)");
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 4000);
}

TEST(CanonicalJsonCheck, RefusesNestingBeyond127AndWhatTheWriterNeverWrites) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(is_canonical_json_text(nested(127), NumberPolicy::kSafeUnsigned));
  EXPECT_FALSE(is_canonical_json_text(nested(128), NumberPolicy::kSafeUnsigned));
  for (std::string_view text : {"", "01", "1.0", "1e3", "-0", "9007199254740992", R"({"a":1,"a":1})", R"("\u0041")",
                                R"("\u000a")", R"("\u001F")", R"("\/")", "[1,]", "{} "}) {
    EXPECT_FALSE(is_canonical_json_text(text, NumberPolicy::kSafeUnsigned)) << text;
  }
}

}  // namespace
}  // namespace qz::remote_core
