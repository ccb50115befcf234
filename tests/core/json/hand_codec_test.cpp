/*
 * Shows that a type with a handwritten codec can be a field of a declared record. Theme lists its
 * fields through RecordTraits, and its accent goes through Codec<Rgb>, which works on a finished
 * Value and knows nothing of text positions.
 */
#include "core/json/json.hpp"

#include <fmt/format.h>

namespace qz::json {
namespace hand_codec_test {

// A colour written as "#rrggbb": a shape no declaration covers.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

struct Theme {
  std::string name;
  Rgb accent;
};

}  // namespace hand_codec_test

template <>
struct Codec<hand_codec_test::Rgb> {
  static Result<hand_codec_test::Rgb, JsonError> decode(const Value& v) {
    const std::string* s = v.as_string();
    // A value that is no string is a type fault; a string of the wrong form is a value fault.
    if (s == nullptr) return fail(invalid_type(describe(v), "a colour like #rrggbb"));
    unsigned r = 0;
    unsigned g = 0;
    unsigned b = 0;
    int used = 0;
    // %n stores how many characters were read and is not counted in the result, hence 3. It
    // catches a short last pair: "#ff800g" has seven characters and three numbers, but reading
    // stops after six.
    if (s->size() != 7 || std::sscanf(s->c_str(), "#%2x%2x%2x%n", &r, &g, &b, &used) != 3 || used != 7) {
      return fail(invalid_value(describe(v), "a colour like #rrggbb"));
    }
    return hand_codec_test::Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                static_cast<std::uint8_t>(b)};
  }
  // Padding to two digits keeps the length at seven, so 5 is written as "05".
  static Value to_value(const hand_codec_test::Rgb& c) { return Value(fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b)); }
};

template <>
struct RecordTraits<hand_codec_test::Theme> {
  using T = hand_codec_test::Theme;
  static constexpr std::string_view name = "Theme";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("accent", &T::accent));
};

namespace hand_codec_test {
namespace {

// A codec with only decode/to_value works inside records, both directions;
// from text its faults sit at the end of its value, later faults stay unseen.
TEST(HandCodecTest, ValueOnlyCodecInsideRecord) {
  Result<Theme, JsonError> theme = decode_text<Theme>(R"({"name":"dusk","accent":"#ff8000"})");
  ASSERT_TRUE(theme.has_value()) << theme.error().display();
  EXPECT_EQ(theme->accent.g, 0x80);
  EXPECT_EQ(encode_text(*theme), R"({"name":"dusk","accent":"#ff8000"})");
  EXPECT_EQ(to_string(encode(*theme)), R"({"name":"dusk","accent":"#ff8000"})");

  // Column 20 is the closing quote of the colour. The wrong type of "name" comes later and is not
  // reported.
  EXPECT_EQ(decode_text<Theme>(R"({"accent": "#zz0000", "name": 5})").error().display(),
            "invalid value: string \"#zz0000\", expected a colour like #rrggbb at line 1 column 20");
  EXPECT_EQ(decode_text<Theme>(R"({"accent": [1, 2,], "name": 5})").error().display(),
            "trailing comma at line 1 column 18");
  // An already parsed value has no position to report.
  EXPECT_EQ(decode<Theme>(*parse(R"({"name":"x","accent":1})")).error().display(),
            "invalid type: integer `1`, expected a colour like #rrggbb");
}

}  // namespace
}  // namespace hand_codec_test
}  // namespace qz::json
