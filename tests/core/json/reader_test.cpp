#include "core/json/parse.hpp"

#include <cmath>
#include <iterator>
#include <string>
#include <utility>

#include "core/json/builtin_codecs.hpp"
#include "core/json/writer.hpp"

namespace qz::json {
namespace {

struct ReaderErrorCase {
  std::string text;
  std::string display;
};

// Every fault the reader reports, with the wording and the line/column the
// interface and the logs show.
TEST(ReaderTest, FaultTextsAndPositions) {
  const ReaderErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e309", "number out of range at line 1 column 8"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"{\r\n\"a\":\n tru }", "expected ident at line 3 column 5"},
  };
  for (const ReaderErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Value, JsonError> value = parse(c.text);
    ASSERT_FALSE(value.has_value()) << to_string(*value);
    EXPECT_EQ(value.error().display(), c.display);
  }
}

// Numbers keep the integer/float distinction and the sign rule at the edges.
TEST(ReaderTest, NumberKinds) {
  struct Case {
    std::string text;
    Value expected;
  };
  const Case cases[] = {
      {"0", Value(0u)},
      {"5", Value(std::uint64_t{5})},
      {"-5", Value(std::int64_t{-5})},
      {"18446744073709551615", Value(UINT64_MAX)},
      {"18446744073709551616", Value::wide_integer("18446744073709551616")},
      {"-9223372036854775808", Value(INT64_MIN)},
      {"-9223372036854775809", Value::wide_integer("-9223372036854775809")},
      {"1.5", Value(1.5)},
      {"-2.5E+2", Value(-250.0)},
      {"1e-400", Value(0.0)},
      {"0.1", Value(0.1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Value, JsonError> value = parse(c.text);
    ASSERT_TRUE(value.has_value()) << value.error().display();
    EXPECT_EQ(value->kind(), c.expected.kind());
    EXPECT_EQ(*value, c.expected);
  }
  // "-0" is a double with its sign.
  Result<Value, JsonError> minus_zero = parse("-0");
  ASSERT_TRUE(minus_zero.has_value());
  ASSERT_TRUE(minus_zero->is_double());
  EXPECT_TRUE(std::signbit(minus_zero->double_unchecked()));
}

// An integer beyond 64 bits is a double that keeps its digits: a typed
// reader refuses it as the integer written (from text and from a parsed
// value alike), it is written back as written and it equals no float, while
// a float of the same size, "-0" and in-range integers are as before.
TEST(ReaderTest, IntegersBeyond64BitsStayIntegers) {
  struct Case {
    std::string text;
    std::string u32;  // decode_text<std::uint32_t>'s failure
    std::string i64;  // decode_text<std::int64_t>'s failure
  };
  const Case cases[] = {
      {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u32 at line 1 column 20",
       "invalid value: integer `18446744073709551616`, expected i64 at line 1 column 20"},
      {"-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected u32 at line 1 column 20",
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 20"},
      {"123456789012345678901234567890",
       "invalid value: integer `123456789012345678901234567890`, expected u32 at line 1 column 30",
       "invalid value: integer `123456789012345678901234567890`, expected i64 at line 1 column 30"},
      {"18446744073709551616.0", "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 22",
       "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 22"},
      {"1e30", "invalid type: floating point `1e30`, expected u32 at line 1 column 4",
       "invalid type: floating point `1e30`, expected i64 at line 1 column 4"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10", ""},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2", ""},
  };
  const auto without_position = [](const std::string& display) { return display.substr(0, display.find(" at line")); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_text<std::uint32_t>(c.text).error().display(), c.u32);
    EXPECT_EQ(decode<std::uint32_t>(*parse(c.text)).error().display(), without_position(c.u32));
    if (!c.i64.empty()) EXPECT_EQ(decode_text<std::int64_t>(c.text).error().display(), c.i64);
  }
  EXPECT_EQ(decode<std::uint64_t>(parse("[99999999999999999999]")->as_array()->front()).error().message(),
            "invalid value: integer `99999999999999999999`, expected u64");
  EXPECT_EQ(decode_text<std::string>("18446744073709551616").error().display(),
            "invalid type: integer `18446744073709551616`, expected a string at line 1 column 20");
  EXPECT_EQ(decode<std::string>(*parse("18446744073709551616")).error().message(),
            "invalid type: integer `18446744073709551616`, expected a string");

  const std::string document = R"({"a":[18446744073709551616,-9223372036854775809,1.5,-0,7]})";
  Result<Value, JsonError> parsed = parse(document);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
  EXPECT_EQ(to_string(*parsed), R"({"a":[18446744073709551616,-9223372036854775809,1.5,-0.0,7]})");
  const Array& items = *parsed->find("a")->as_array();
  ASSERT_NE(items[0].wide_integer(), nullptr);
  EXPECT_EQ(*items[0].wide_integer(), "18446744073709551616");
  EXPECT_EQ(items[2].wide_integer(), nullptr);
  EXPECT_EQ(items[3].wide_integer(), nullptr);
  EXPECT_EQ(items[0].as_f64(), 18446744073709551616.0);
  EXPECT_EQ(decode_text<double>("18446744073709551616").value_or(0), 18446744073709551616.0);
  EXPECT_NE(items[0], Value(18446744073709551616.0));
  EXPECT_EQ(items[0], parse("18446744073709551616").value_or(Value()));
  EXPECT_NE(items[0], parse("18446744073709551617").value_or(Value()));
}

// A reader told that "-0" is an integer reads it as 0 on every path: the
// fast path, the checking steps (here for an integer beyond 64 bits beside
// it) and a typed decoder; written with a fraction or exponent it stays a
// double. Catches a path that still gives -0.0, which an unsigned field
// refuses and the writer gives back as "-0.0".
TEST(ReaderTest, MinusZeroReadAsAnInteger) {
  const ParseOptions integers{.minus_zero = MinusZero::kInteger};
  for (const char* text : {"-0", " -0 ", "[-0,1]", "{\"a\":-0}"}) {
    SCOPED_TRACE(text);
    Result<Value, JsonError> value = parse(text, integers);
    ASSERT_TRUE(value.has_value()) << value.error().display();
    EXPECT_EQ(to_string(*value).find("-0"), std::string::npos) << to_string(*value);
  }
  EXPECT_EQ(parse("-0", integers).value_or(Value()), Value(0u));
  Result<Value, JsonError> checked = parse("[-0,18446744073709551616]", integers);
  ASSERT_TRUE(checked.has_value()) << checked.error().display();
  EXPECT_EQ(checked->as_array()->front(), Value(0u));
  EXPECT_EQ(decode_text<std::uint32_t>("-0", integers).value_or(1), 0u);
  EXPECT_EQ(decode_text<std::int64_t>("-0", integers).value_or(1), 0);
  EXPECT_EQ(decode_text<std::uint32_t>("-0").error().display(),
            "invalid type: floating point `-0.0`, expected u32 at line 1 column 2");
  for (const char* text : {"-0.0", "-0e0", "-0E+5"}) {
    SCOPED_TRACE(text);
    Result<Value, JsonError> value = parse(text, integers);
    ASSERT_TRUE(value.has_value()) << value.error().display();
    ASSERT_TRUE(value->is_double());
    EXPECT_TRUE(std::signbit(value->double_unchecked()));
  }
  EXPECT_EQ(parse("-01", integers).error().display(), "invalid number at line 1 column 3");
}

// Escapes decode to UTF-8, surrogate pairs included; raw UTF-8 passes through.
TEST(ReaderTest, StringEscapes) {
  Result<Value, JsonError> value = parse(R"(["a\"b\\c\/\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "é€😀", "\u0000"])");
  ASSERT_TRUE(value.has_value()) << value.error().display();
  const Array& items = *value->as_array();
  EXPECT_EQ(*items[0].as_string(), "a\"b\\c/\b\f\n\r\t");
  EXPECT_EQ(*items[1].as_string(), "é€😀");
  EXPECT_EQ(*items[2].as_string(), "é€😀");
  EXPECT_EQ(*items[3].as_string(), std::string(1, '\0'));
}

// A repeated key keeps its first position and its last value, or is refused
// in the strict mode; large objects take the indexed path.
TEST(ReaderTest, DuplicateKeys) {
  Result<Value, JsonError> last_wins = parse(R"({"a":1,"b":3,"a":2})");
  ASSERT_TRUE(last_wins.has_value());
  EXPECT_EQ(to_string(*last_wins), R"({"a":2,"b":3})");

  Result<Value, JsonError> strict = parse(R"({"a":1,"a":2})", {.duplicate_keys = DuplicateKeys::kReject});
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().display(), "duplicate field `a` at line 1 column 10");

  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k7\":\"x\"}";
  Result<Value, JsonError> big_last = parse(big);
  ASSERT_TRUE(big_last.has_value());
  EXPECT_EQ(big_last->as_object()->size(), 40u);
  EXPECT_EQ(*big_last->find("k7"), Value("x"));
  EXPECT_EQ(big_last->as_object()->begin()[7].first, "k7");
  Result<Value, JsonError> big_strict = parse(big, {.duplicate_keys = DuplicateKeys::kReject});
  ASSERT_FALSE(big_strict.has_value());
  EXPECT_EQ(big_strict.error().message(), "duplicate field `k7`");

  // A nested repeat is found too, and a fault before it wins.
  EXPECT_EQ(parse(R"({"o":{"x":1,"x":2}})", {.duplicate_keys = DuplicateKeys::kReject}).error().display(),
            "duplicate field `x` at line 1 column 15");
}

// 127 levels of nesting are read; the 128th bracket is refused where it stands.
TEST(ReaderTest, DepthLimit) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)).has_value());
  Result<Value, JsonError> deep = parse(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 128");
  std::string objects_deep;
  for (int i = 0; i < 128; ++i) objects_deep += "{\"a\":";
  EXPECT_EQ(parse(objects_deep).error().display(), "recursion limit exceeded at line 1 column 636");
}

// Skipping (unknown members) checks the text as it goes and has no depth limit.
TEST(ReaderTest, SkipValue) {
  struct Case {
    std::string text;
    std::string display;  // empty: skips cleanly up to the end
  };
  const Case cases[] = {
      {R"({"a":[1,-2.5e3,{"b":null}],"c":"\u00e9\n"} )", ""},
      {std::string(500, '[') + std::string(500, ']'), ""},
      {"[1,]", "expected value at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"-", "invalid number at line 1 column 1"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reader reader(c.text);
    Result<void, JsonError> skipped = reader.skip_value();
    if (c.display.empty()) {
      ASSERT_TRUE(skipped.has_value()) << skipped.error().display();
      EXPECT_TRUE(reader.end().has_value());
    } else {
      ASSERT_FALSE(skipped.has_value());
      EXPECT_EQ(skipped.error().display(), c.display);
    }
  }
}

}  // namespace
}  // namespace qz::json

namespace qz::json {
namespace {

// Strings are searched in blocks: whatever block offset the one byte that
// matters sits at, a string of plain filler around it reads (or fails, at
// its column) exactly as a byte-by-byte reading would have it, and the
// writer escapes it back to the same text.
TEST(ReaderTest, StringContentsAtEveryBlockOffset) {
  struct Special {
    std::string written;  // as it stands in the text
    std::string decoded;  // "" when the text is at fault
    std::string fault;    // the fault's text, without position
  };
  const Special specials[] = {
      {"\\n", "\n", ""},
      {"\\\"", "\"", ""},
      {"\\\\", "\\", ""},
      {"\\u00e9", "\xC3\xA9", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", ""},
      {"\x7F", "\x7F", ""},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\x1F", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xFF", "", "invalid unicode code point"},
      {"\xC3", "", "invalid unicode code point"},
  };
  for (const Special& special : specials) {
    for (std::size_t before = 0; before < 40; ++before) {
      const std::string head(before, 'a');
      const std::string tail(40 - before, 'b');
      const std::string text = "\"" + head + special.written + tail + "\"";
      SCOPED_TRACE(::testing::Message() << before << " " << text);
      Result<Value, JsonError> value = parse(text);
      if (special.fault.empty()) {
        ASSERT_TRUE(value.has_value()) << value.error().display();
        const std::string expected = head + special.decoded + tail;
        EXPECT_EQ(*value->as_string(), expected);
        EXPECT_EQ(parse(to_string(*value)).value(), Value(expected));
      } else {
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().display(), special.fault + " at line 1 column " + std::to_string(before + 2));
      }
    }
  }
}

// Values are built where they stay: a repeated key keeps its first place
// with its last value (also when the values differ in shape), nesting of
// every kind comes out whole, and a fault deep inside reports as before.
TEST(ReaderTest, NestedValuesAndRepeatedKeys) {
  const Result<Value, JsonError> value =
      parse(R"({"a":[1,-2,3.5,"x",null,true,{"b":{}}],"c":{"d":[[]]},"a":{"e":false},"f":"g"})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_string(*value), R"({"a":{"e":false},"c":{"d":[[]]},"f":"g"})");
  EXPECT_EQ(parse(R"({"a":1,"a":[2]})").value(), Value(Object{{"a", Value(Array{Value(2)})}}));
  EXPECT_EQ(parse(R"([{"a":[1,{"b":x}]}])").error().display(), "expected value at line 1 column 15");
  EXPECT_EQ(parse(R"({"a":1,"a":2})", {DuplicateKeys::kReject}).error().display(),
            "duplicate field `a` at line 1 column 10");
}

// White space around every token, escaped keys and a repeated escaped key
// give the tree that the same text written compactly gives.
TEST(ReaderTest, SpacedTextAndEscapedKeys) {
  const Result<Value, JsonError> spaced =
      parse(" \r\n{ \"a\\u0062\" :\t[ 1 , -0.5e1 ,\n\"x\" ] , \"c\" : { } , \"ab\" : null }\n ");
  ASSERT_TRUE(spaced.has_value()) << spaced.error().display();
  EXPECT_EQ(to_string(*spaced), R"({"ab":null,"c":{}})");
  EXPECT_EQ(parse(R"({"a\u0062":1,"ab":2})", {DuplicateKeys::kReject}).error().display(),
            "duplicate field `ab` at line 1 column 17");
}

// Strings with many escapes are decoded block by block into a growing
// buffer: at every spacing of escapes, every length and whether the string
// ends the text or not, the decoded contents are those of the escapes one by
// one, and a fault after many escapes still reports at its own column.
TEST(ReaderTest, LongEscapedStringsDecodeWhole) {
  const std::pair<std::string, std::string> escapes[] = {
      {"\\n", "\n"},
      {"\\\"", "\""},
      {"\\u00e9", "\xC3\xA9"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"}};
  for (std::size_t spacing = 0; spacing < 20; ++spacing) {
    for (const std::size_t count : {1u, 7u, 60u}) {
      std::string written;
      std::string decoded;
      for (std::size_t k = 0; k < count; ++k) {
        const std::string run(spacing, static_cast<char>('a' + k % 26));
        const auto& [escape, bytes] = escapes[k % std::size(escapes)];
        written += run + escape;
        decoded += run + bytes;
      }
      SCOPED_TRACE(::testing::Message() << spacing << " x " << count);
      Result<Value, JsonError> alone = parse("\"" + written + "\"");
      ASSERT_TRUE(alone.has_value()) << alone.error().display();
      EXPECT_EQ(*alone->as_string(), decoded);
      Result<Value, JsonError> inside = parse("[\"" + written + "\",\"" + written + "x\",1]");
      ASSERT_TRUE(inside.has_value()) << inside.error().display();
      EXPECT_EQ(*inside->as_array()->at(0).as_string(), decoded);
      EXPECT_EQ(*inside->as_array()->at(1).as_string(), decoded + "x");
      Result<Value, JsonError> keyed = parse("{\"" + written + "\":1,\"" + written + "\":2}");
      ASSERT_TRUE(keyed.has_value()) << keyed.error().display();
      EXPECT_EQ(*keyed->find(decoded), Value(2));

      const std::string bad = "\"" + written + "\x01\"";
      EXPECT_EQ(parse(bad).error().display(),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                    std::to_string(written.size() + 2));
      EXPECT_EQ(parse("\"" + written + "\xC3(\"").error().display(),
                "invalid unicode code point at line 1 column " + std::to_string(written.size() + 2));
      EXPECT_EQ(parse("\"" + written).error().display(),
                "EOF while parsing a string at line 1 column " + std::to_string(written.size() + 1));
    }
  }
}

// Keys that share their length and their first and last bytes are still
// told apart, and a repeat is found on both sides of the switch from the
// linear look to the index.
TEST(ReaderTest, LookalikeKeysAndRepeatsAroundTheIndex) {
  const auto key = [](std::size_t k) { return "prefix__" + std::to_string(100 + k) + "__suffix"; };
  for (std::size_t members = 1; members <= 20; ++members) {
    for (std::size_t repeated = 0; repeated < members; ++repeated) {
      std::string text = "{";
      for (std::size_t k = 0; k < members; ++k) text += "\"" + key(k) + "\":" + std::to_string(k) + ",";
      text += "\"" + key(repeated) + "\":\"again\"}";
      SCOPED_TRACE(text);
      Result<Value, JsonError> value = parse(text);
      ASSERT_TRUE(value.has_value()) << value.error().display();
      const Object& object = *value->as_object();
      ASSERT_EQ(object.size(), members);
      for (std::size_t k = 0; k < members; ++k) {
        EXPECT_EQ(object.begin()[static_cast<std::ptrdiff_t>(k)].first, key(k));
        EXPECT_EQ(object.begin()[static_cast<std::ptrdiff_t>(k)].second, k == repeated ? Value("again") : Value(k));
      }
      EXPECT_EQ(parse(text, {.duplicate_keys = DuplicateKeys::kReject}).error().message(),
                "duplicate field `" + key(repeated) + "`");
    }
  }
  Result<Value, JsonError> short_keys = parse(R"({"":0,"a":1,"b":2,"ab":3,"ba":4,"abc":5,"acc":6,"abcd":7,"abdd":8})",
                                              {.duplicate_keys = DuplicateKeys::kReject});
  ASSERT_TRUE(short_keys.has_value()) << short_keys.error().display();
  EXPECT_EQ(short_keys->as_object()->size(), 9u);
}

}  // namespace
}  // namespace qz::json
