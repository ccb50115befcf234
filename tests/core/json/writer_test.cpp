#include "core/json/writer.hpp"

#include <limits>

#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"

namespace qz::json {
namespace {

// Escapes exactly the characters the reference writer escapes.
TEST(WriterTest, StringEscaping) {
  std::string out;
  write_escaped_string(out, std::string("a\"b\\c\n\r\t\b\f\x01\x1f/\xc3\xa9\x7f") + std::string(1, '\0'));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f/\xc3\xa9\x7f\\u0000\"");
}

// Shortest round-trip digits in the reference layout, for double and float.
TEST(WriterTest, FloatForms) {
  struct Case {
    double value;
    std::string text;
  };
  const Case doubles[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1.2345e15, "1234500000000000.0"},
      {1e16, "1e16"},
      {1.234e17, "1.234e17"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-10, "-2.5e-10"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : doubles) {
    SCOPED_TRACE(c.text);
    std::string out;
    write_double(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  struct FloatCase {
    float value;
    std::string text;
  };
  const FloatCase floats[] = {
      {0.85f, "0.85"},   {1.0f, "1.0"},   {16777216.0f, "16777216.0"}, {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},   {1e-6f, "0.000001"}, {1e-7f, "1e-7"},         {3.4028235e38f, "3.4028235e38"},
  };
  for (const FloatCase& c : floats) {
    SCOPED_TRACE(c.text);
    std::string out;
    write_float(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  // A float keeps its own precision through encode and through a Value.
  EXPECT_EQ(encode_text(0.85f), "0.85");
  EXPECT_EQ(to_string(encode(0.85f)), "0.85");
  EXPECT_EQ(encode_text(std::vector<float>{0.1f, 2.0f}), "[0.1,2.0]");
}

// Parsing then writing gives the compact form with keys in their order.
TEST(WriterTest, CompactRoundTrip) {
  const std::string text = R"( { "b" : [ 1 , -2 , 2.5 , true , null ] , "a" : { } , "c" : [ ] , "d" : "\u00e9" } )";
  Result<Value, JsonError> value = parse(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(to_string(*value), R"({"b":[1,-2,2.5,true,null],"a":{},"c":[],"d":"é"})");
}

}  // namespace
}  // namespace qz::json
