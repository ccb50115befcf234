/*
 * Checks how enumerations and std::variant types are read from JSON and written back. The trait
 * specializations give each type its JSON names; a variant with a tag key carries its tag among
 * the payload's fields, while one without it wraps the payload in a single-key object. Refused
 * inputs go through one helper that decodes the same text twice, directly and by way of a parsed
 * Value, because the two paths can word a fault differently and the Value path has no position to
 * report. Accepted inputs are decoded, inspected and encoded again to pin the written form.
 */
#include "core/json/json.hpp"

namespace qz::json {
namespace variant_codec_test {

// Three, two and one names, since the fault text lists them differently: "expected one of `fast`,
// `slow`, `off`", "expected `a` or `b`" and "expected `only`".
enum class Mode { kFast, kSlow, kOff };
enum class Pair { kA, kB };
enum class Single { kOnly };

struct Interval {
  std::int64_t every_ms = 0;
};
struct Daily {
  std::string at;
};
using ScheduleTrigger = std::variant<Interval, Daily>;

// The optional note still counts in the array form: a payload with no elements is refused as "with
// 2 elements".
struct Step {
  std::string name;
  std::optional<std::string> note;
};
struct Wait {
  std::uint32_t seconds = 0;
};
using Action = std::variant<Step, Wait>;

}  // namespace variant_codec_test

template <>
struct EnumTraits<variant_codec_test::Mode> {
  using E = variant_codec_test::Mode;
  // Fault texts list the names in this order, so reordering the entries changes the expected
  // messages.
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kFast, "fast"}, {E::kSlow, "slow"}, {E::kOff, "off"}});
};
template <>
struct EnumTraits<variant_codec_test::Pair> {
  using E = variant_codec_test::Pair;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kA, "a"}, {E::kB, "b"}});
};
template <>
struct EnumTraits<variant_codec_test::Single> {
  using E = variant_codec_test::Single;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kOnly, "only"}});
};

template <>
struct RecordTraits<variant_codec_test::Interval> {
  using T = variant_codec_test::Interval;
  // Joined with name in fault texts, giving "struct variant ScheduleTrigger::Daily" where a plain
  // record is called "struct Closed".
  static constexpr std::string_view enum_name = "ScheduleTrigger";
  static constexpr std::string_view name = "Interval";
  static constexpr auto fields = std::make_tuple(field("everyMs", &T::every_ms));
};
template <>
struct RecordTraits<variant_codec_test::Daily> {
  using T = variant_codec_test::Daily;
  static constexpr std::string_view enum_name = "ScheduleTrigger";
  static constexpr std::string_view name = "Daily";
  static constexpr auto fields = std::make_tuple(field("at", &T::at));
};
template <>
struct VariantTraits<variant_codec_test::ScheduleTrigger> {
  static constexpr std::string_view name = "ScheduleTrigger";
  // Tags match the variant's alternatives by position, Interval then Daily. Swapping them would
  // decode an "Interval" payload as a Daily.
  static constexpr std::array<std::string_view, 2> tags = {"Interval", "Daily"};
};

template <>
struct RecordTraits<variant_codec_test::Step> {
  using T = variant_codec_test::Step;
  static constexpr std::string_view enum_name = "Action";
  static constexpr std::string_view name = "Step";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("note", &T::note));
};
template <>
struct RecordTraits<variant_codec_test::Wait> {
  using T = variant_codec_test::Wait;
  static constexpr std::string_view enum_name = "Action";
  static constexpr std::string_view name = "Wait";
  static constexpr auto fields = std::make_tuple(field("seconds", &T::seconds));
};
template <>
struct VariantTraits<variant_codec_test::Action> {
  static constexpr std::string_view name = "Action";
  // The JSON carries these lower-case tags, while faults about the payload use the record's name:
  // "step" is read, "Action::Step" is reported.
  static constexpr std::array<std::string_view, 2> tags = {"step", "wait"};
  // Declaring this key selects internal tagging: {"type":"wait","seconds":4} instead of
  // {"wait":{"seconds":4}}. In the array form the tag comes first and the fields follow it, as in
  // ["wait",4].
  static constexpr std::string_view tag_key = "type";
};

namespace variant_codec_test {
namespace {

struct FaultCase {
  std::string text;
  std::string from_text;   // display when decoding the text
  std::string from_value;  // display when decoding the parsed value
};

// Every text must be valid JSON, because it also has to parse into a Value; syntax faults are
// therefore checked with decode_text alone. A failed ASSERT returns from this helper, which skips
// the remaining cases but lets the calling test go on.
template <class T>
void expect_faults(const std::vector<FaultCase>& cases) {
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<T, JsonError> from_text = decode_text<T>(c.text);
    ASSERT_FALSE(from_text.has_value());
    EXPECT_EQ(from_text.error().display(), c.from_text);
    Result<Value, JsonError> value = parse(c.text);
    ASSERT_TRUE(value.has_value()) << value.error().display();
    Result<T, JsonError> from_value = decode<T>(*value);
    ASSERT_FALSE(from_value.has_value());
    EXPECT_EQ(from_value.error().display(), c.from_value);
  }
}

// Unit enumerations: the list of names in the three wordings.
TEST(EnumCodecTest, UnknownVariantTexts) {
  // The column is that of the last character read: the name "x" closes at 3, and the 1 in
  // {"fast":1} stands at 9. For a bare 5 the text path says just "expected value", while the Value
  // path knows the kind and names it.
  expect_faults<Mode>({
      {R"("x")", "unknown variant `x`, expected one of `fast`, `slow`, `off` at line 1 column 3",
       "unknown variant `x`, expected one of `fast`, `slow`, `off`"},
      {"5", "expected value at line 1 column 1", "invalid type: integer `5`, expected string or map"},
      {R"({"fast":1})", "invalid type: integer `1`, expected unit at line 1 column 9",
       "invalid type: integer `1`, expected unit"},
  });
  // An empty name is an unknown variant like any other and leaves an empty pair of backticks; its
  // closing quote is column 2.
  expect_faults<Pair>({{R"("")", "unknown variant ``, expected `a` or `b` at line 1 column 2",
                        "unknown variant ``, expected `a` or `b`"}});
  expect_faults<Single>({{R"("x")", "unknown variant `x`, expected `only` at line 1 column 3",
                          "unknown variant `x`, expected `only`"}});
  EXPECT_EQ(decode_text<Mode>(R"( "off" )").value(), Mode::kOff);
  // A unit name may also be the single key of an object, provided its payload is null; the 1 above
  // was refused for that reason.
  EXPECT_EQ(decode_text<Mode>(R"({"slow":null})").value(), Mode::kSlow);
  EXPECT_EQ(encode_text(std::vector<Mode>{Mode::kFast, Mode::kOff}), R"(["fast","off"])");
}

// A name from the input is echoed only up to its first 300 characters,
// unless the reader is told to echo it whole.
TEST(EnumCodecTest, LongUnknownNamesAreCutInTheText) {
  const std::string whole(300, 'x');
  // Exactly 1 MiB long in total, sharing its first 300 characters with whole, so the cut echo can
  // be written as whole plus the ellipsis.
  const std::string longer = whole + std::string((std::size_t{1} << 20) - 300, 'y');
  // The fault is placed at the closing quote, the last character of the text, so the column equals
  // the text's size: 302 for a name of 300.
  const auto fault = [](const std::string& name, const std::string& echoed) {
    const std::string text = "\"" + name + "\"";
    const std::string display = "unknown variant `" + echoed + "`, expected `a` or `b`";
    return FaultCase{text, display + " at line 1 column " + std::to_string(text.size()), display};
  };
  // The pair pins the limit: 300 characters are echoed without an ellipsis, and a longer name is
  // cut after 300.
  expect_faults<Pair>({fault(whole, whole), fault(longer, whole + "…")});
  // Both places a name can stand, the bare string and the object key, must obey the option.
  // Comparing message() leaves out the position, which differs between the two forms.
  for (const std::string& text : {"\"" + longer + "\"", "{\"" + longer + "\":null}"}) {
    const Result<Pair, JsonError> read = decode_text<Pair>(text, {.echoes = Echoes::kWhole});
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "unknown variant `" + longer + "`, expected `a` or `b`");
  }
}

// External tags: the payload is named "struct variant E::V".
TEST(VariantCodecTest, ExternallyTagged) {
  Result<ScheduleTrigger, JsonError> daily = decode_text<ScheduleTrigger>(R"({"Daily":{"at":"09:00"}})");
  ASSERT_TRUE(daily.has_value()) << daily.error().display();
  EXPECT_EQ(std::get<Daily>(*daily).at, "09:00");
  EXPECT_EQ(encode_text(*daily), R"({"Daily":{"at":"09:00"}})");
  EXPECT_EQ(to_string(encode(ScheduleTrigger(Interval{7}))), R"({"Interval":{"everyMs":7}})");
  // The payload itself may use the array form, where 7 fills the first declared field.
  EXPECT_EQ(std::get<Interval>(decode_text<ScheduleTrigger>(R"({"Interval":[7]})").value()).every_ms, 7);

  // With two keys, the text path stops at column 19, the brace closing the first payload, because
  // it wants the outer object to end there. The Value path sees the whole map and complains of its
  // size. A bare "Daily" is a known tag without a payload, hence "unit variant" rather than an
  // unknown name.
  expect_faults<ScheduleTrigger>({
      {R"({"Daily":5})", "invalid type: integer `5`, expected struct variant ScheduleTrigger::Daily at line 1 column 10",
       "invalid type: integer `5`, expected struct variant ScheduleTrigger::Daily"},
      {R"({"Daily":[]})",
       "invalid length 0, expected struct variant ScheduleTrigger::Daily with 1 element at line 1 column 11",
       "invalid length 0, expected struct variant ScheduleTrigger::Daily with 1 element"},
      {R"({"Weekly":{}})", "unknown variant `Weekly`, expected `Interval` or `Daily` at line 1 column 9",
       "unknown variant `Weekly`, expected `Interval` or `Daily`"},
      {R"({"Daily":{}})", "missing field `at` at line 1 column 11", "missing field `at`"},
      {R"("Daily")", "invalid type: unit variant, expected struct variant at line 1 column 7",
       "invalid type: unit variant, expected struct variant"},
      {R"({"Daily":{"at":"x"},"Interval":{}})", "expected value at line 1 column 19",
       "invalid value: map, expected map with a single key"},
      {"[]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
  });
}

// Internal tags: {"type": "...", fields...}, the tag anywhere in the object.
TEST(VariantCodecTest, InternallyTagged) {
  // In the second text seconds arrives before the tag, so it has to be kept until the tag tells
  // which alternative it belongs to.
  for (const char* text : {R"({"type":"wait","seconds":4})", R"({"seconds":4,"type":"wait"})", R"(["wait",4])"}) {
    SCOPED_TRACE(text);
    Result<Action, JsonError> action = decode_text<Action>(text);
    ASSERT_TRUE(action.has_value()) << action.error().display();
    EXPECT_EQ(std::get<Wait>(*action).seconds, 4u);
    // The tag is written first wherever it stood in the input.
    EXPECT_EQ(encode_text(*action), R"({"type":"wait","seconds":4})");
    // Value equality ignores key order, so this compares content only; the text comparison above
    // is what pins the order.
    EXPECT_EQ(encode(*action), encode(decode<Action>(*parse(text)).value()));
  }
  // A missing note is written as null because its field is not declared with skip_if_none.
  EXPECT_EQ(to_string(encode(Action(Step{"s", std::nullopt}))), R"({"type":"step","name":"s","note":null})");

  // The tag is not counted as a payload element, so ["step"] has length 0 and not 1. A bare "wait"
  // is refused even though it names a tag, since internal tagging needs an object or array to hold
  // the tag.
  expect_faults<Action>({
      {R"({"type":"jump"})", "unknown variant `jump`, expected `step` or `wait` at line 1 column 14",
       "unknown variant `jump`, expected `step` or `wait`"},
      {R"({"seconds":4})", "missing field `type` at line 1 column 13", "missing field `type`"},
      {R"({"type":"wait"})", "missing field `seconds` at line 1 column 15", "missing field `seconds`"},
      {R"({"type":"wait","seconds":"x"})", "invalid type: string \"x\", expected u32 at line 1 column 28",
       "invalid type: string \"x\", expected u32"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9",
       "invalid type: integer `1`, expected variant identifier"},
      {R"("wait")", "invalid type: string \"wait\", expected internally tagged enum Action at line 1 column 6",
       "invalid type: string \"wait\", expected internally tagged enum Action"},
      {R"(["step"])", "invalid length 0, expected struct variant Action::Step with 2 elements at line 1 column 8",
       "invalid length 0, expected struct variant Action::Step with 2 elements"},
  });
  // Read from objects only, the array form is refused as a value of another kind.
  EXPECT_EQ(decode_text<Action>(R"(["wait",4])", {.record_forms = RecordForms::kObjectsOnly}).error().display(),
            "invalid type: sequence, expected internally tagged enum Action at line 1 column 0");
  // The tag twice is refused in text (a parsed value has kept the last).
  EXPECT_EQ(decode_text<Action>(R"({"type":"wait","type":"step","name":"n"})").error().display(),
            "duplicate field `type` at line 1 column 21");
  // A syntax fault anywhere in the object is reported before the tag is used.
  EXPECT_EQ(decode_text<Action>(R"({"seconds":[1,],"type":"wait"})").error().display(),
            "expected value at line 1 column 15");
}

}  // namespace
}  // namespace variant_codec_test
}  // namespace qz::json
