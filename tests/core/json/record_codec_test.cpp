#include "core/json/json.hpp"

#include <map>

namespace qz::json {
namespace record_codec_test {

struct ScheduledJob {
  std::string id;
  std::optional<std::int64_t> interval_ms;
  std::vector<std::string> tags;
  std::uint32_t retries = 3;
};

struct Closed {
  std::string reason;
};

struct Strict {
  std::uint8_t a = 0;
  std::optional<std::string> b;
};

struct Counts {
  std::size_t total = 0;
  std::map<std::string, std::int32_t> by_kind;
  Value extra;
  std::optional<double> ratio;
  std::vector<Closed> closed;
};

}  // namespace record_codec_test

template <>
struct RecordTraits<record_codec_test::ScheduledJob> {
  using T = record_codec_test::ScheduledJob;
  static constexpr std::string_view name = "ScheduledJob";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("intervalMs", &T::interval_ms),
                                                 field("tags", &T::tags), field("retries", &T::retries).with_default());
};

template <>
struct RecordTraits<record_codec_test::Closed> {
  static constexpr std::string_view name = "Closed";
  static constexpr auto fields = std::make_tuple(field("reason", &record_codec_test::Closed::reason));
};

template <>
struct RecordTraits<record_codec_test::Strict> {
  using T = record_codec_test::Strict;
  static constexpr std::string_view name = "Strict";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("a", &T::a), field("b", &T::b).skip_if_none());
};

template <>
struct RecordTraits<record_codec_test::Counts> {
  using T = record_codec_test::Counts;
  static constexpr std::string_view name = "Counts";
  static constexpr auto fields =
      std::make_tuple(field_with<UsizeCodec>("total", &T::total), field("byKind", &T::by_kind),
                      field("extra", &T::extra), field("ratio", &T::ratio), field("closed", &T::closed));
};

namespace record_codec_test {
namespace {

// The same text decoded straight from text and from a parsed Value.
template <class T>
void expect_both_ways(std::string_view text, const std::string& text_display, const std::string& value_display) {
  Result<T, JsonError> from_text = decode_text<T>(text);
  ASSERT_FALSE(from_text.has_value()) << "text decoded";
  EXPECT_EQ(from_text.error().display(), text_display);
  Result<Value, JsonError> value = parse(text);
  ASSERT_TRUE(value.has_value()) << value.error().display();
  Result<T, JsonError> from_value = decode<T>(*value);
  ASSERT_FALSE(from_value.has_value()) << "value decoded";
  EXPECT_EQ(from_value.error().display(), value_display);
}

// Object and array forms decode alike; defaults fill what is missing; the
// encoder writes every key in declared order.
TEST(RecordCodecTest, ObjectAndArrayForms) {
  const char* const texts[] = {
      R"({"tags":["x"],"intervalMs":5,"id":"a"})",
      R"(["a",5,["x"]])",
      R"(["a",5,["x"],3])",
      R"({"id":"a","intervalMs":5,"tags":["x"],"unknown":{"deep":[1,{"z":null}]}})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Result<ScheduledJob, JsonError> job = decode_text<ScheduledJob>(text);
    ASSERT_TRUE(job.has_value()) << job.error().display();
    EXPECT_EQ(encode_text(*job), R"({"id":"a","intervalMs":5,"tags":["x"],"retries":3})");
    Result<ScheduledJob, JsonError> via_value = decode<ScheduledJob>(*parse(text));
    ASSERT_TRUE(via_value.has_value()) << via_value.error().display();
    EXPECT_EQ(encode(*via_value), encode(*job));
  }
}

// An optional field is absent when missing or null, and written as null.
TEST(RecordCodecTest, OptionalMissingOrNull) {
  for (const char* text : {R"({"id":"a","tags":[]})", R"({"id":"a","intervalMs":null,"tags":[]})"}) {
    SCOPED_TRACE(text);
    Result<ScheduledJob, JsonError> job = decode_text<ScheduledJob>(text);
    ASSERT_TRUE(job.has_value()) << job.error().display();
    EXPECT_FALSE(job->interval_ms.has_value());
    EXPECT_EQ(encode_text(*job), R"({"id":"a","intervalMs":null,"tags":[],"retries":3})");
  }
  // skip_if_none leaves the key out.
  EXPECT_EQ(encode_text(Strict{.a = 1, .b = std::nullopt}), R"({"a":1})");
  EXPECT_EQ(to_string(encode(Strict{.a = 1, .b = "x"})), R"({"a":1,"b":"x"})");
}

// A value of the wrong shape names the record; text adds the position.
TEST(RecordCodecTest, WrongShapeNamesTheRecord) {
  struct Case {
    std::string text;
    std::string message;
    std::string position;
  };
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct ScheduledJob", " at line 1 column 1"},
      {"-5", "invalid type: integer `-5`, expected struct ScheduledJob", " at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected struct ScheduledJob", " at line 1 column 3"},
      {R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct ScheduledJob", " at line 1 column 6"},
      {"null", "invalid type: null, expected struct ScheduledJob", " at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct ScheduledJob", " at line 1 column 4"},
      {"[]", "invalid length 0, expected struct ScheduledJob with 4 elements", " at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected struct ScheduledJob with 4 elements", " at line 1 column 5"},
      {R"([1])", "invalid type: integer `1`, expected a string", " at line 1 column 2"},
      {R"({"intervalMs":1})", "missing field `id`", " at line 1 column 16"},
      {R"({"id":"a"})", "missing field `tags`", " at line 1 column 10"},
      {R"({"id":"a","tags":[],"retries":-1})", "invalid value: integer `-1`, expected u32", " at line 1 column 32"},
      {R"({"id":"a","tags":[],"retries":4294967296})", "invalid value: integer `4294967296`, expected u32",
       " at line 1 column 40"},
      {R"({"id":"a","tags":[],"retries":2.0})", "invalid type: floating point `2.0`, expected u32",
       " at line 1 column 33"},
      {R"({"id":"a","tags":{}})", "invalid type: map, expected a sequence", " at line 1 column 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expect_both_ways<ScheduledJob>(c.text, c.message + c.position, c.message);
  }
  expect_both_ways<Closed>("[]", "invalid length 0, expected struct Closed with 1 element at line 1 column 2",
                           "invalid length 0, expected struct Closed with 1 element");
}

// Extra array elements: text sees stray characters, a Value too many elements.
TEST(RecordCodecTest, ArrayWithExtraElements) {
  expect_both_ways<Closed>(R"(["a","b"])", "trailing characters at line 1 column 6",
                           "invalid length 2, expected fewer elements in array");
}

// A key given twice in text is a fault at the second key; a parsed Value has
// already kept the last one.
TEST(RecordCodecTest, DuplicateField) {
  const std::string text = R"({"id":"a","id":"b","tags":[]})";
  Result<ScheduledJob, JsonError> from_text = decode_text<ScheduledJob>(text);
  ASSERT_FALSE(from_text.has_value());
  EXPECT_EQ(from_text.error().display(), "duplicate field `id` at line 1 column 14");
  Result<ScheduledJob, JsonError> from_value = decode<ScheduledJob>(*parse(text));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->id, "b");
}

// Text decoding reports the first fault in document order, whatever kind.
TEST(RecordCodecTest, FirstFaultInDocumentOrder) {
  struct Case {
    std::string text;
    std::string display;
  };
  const Case cases[] = {
      {R"({"id":5,"tags":"x"})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"tags":"x","id":5})", "invalid type: string \"x\", expected a sequence at line 1 column 11"},
      {R"({"id":5,})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"tags":[1,],"id":5})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"tags":["a",],"id":5})", "trailing comma at line 1 column 14"},
      {R"({"x":[1 2],"id":5})", "expected `,` or `]` at line 1 column 9"},
      {"{\"id\":\"a\",\n \"tags\":[],\n \"retries\":\"3\"}", "invalid type: string \"3\", expected u32 at line 3 column 14"},
      {R"({"id":"a","tags":[]} x)", "trailing characters at line 1 column 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<ScheduledJob, JsonError> job = decode_text<ScheduledJob>(c.text);
    ASSERT_FALSE(job.has_value());
    EXPECT_EQ(job.error().display(), c.display);
  }
}

// deny_unknown_fields lists the declared keys.
TEST(RecordCodecTest, UnknownFieldDenied) {
  expect_both_ways<Strict>(R"({"a":1,"c":2})", "unknown field `c`, expected `a` or `b` at line 1 column 10",
                           "unknown field `c`, expected `a` or `b`");
  expect_both_ways<Strict>(R"({"a":300})", "invalid value: integer `300`, expected u8 at line 1 column 8",
                           "invalid value: integer `300`, expected u8");
}

// A reader given Echoes::kWhole quotes every string and name it refuses
// whole; any other reader, and every decode of a parsed Value, its first 300
// characters. Catches a failure text that leaves out part of a document the
// user wrote, and one that sends a megabyte from outside back whole.
TEST(RecordCodecTest, RefusedStringsAndNamesAreEchoedAsTheReaderIsTold) {
  const std::string longer = std::string(300, 'x') + std::string(100, 'y');
  const std::string head = std::string(300, 'x') + "…";
  struct Case {
    const char* what;
    std::string text;
    std::string whole;  // the message, with the echoed part as "{}"
    int column;
  };
  const Case cases[] = {
      {"a string where a number belongs", R"({"a":")" + longer + R"("})", "invalid type: string \"{}\", expected u8",
       407},
      {"an unknown key", R"({")" + longer + R"(":1})", "unknown field `{}`, expected `a` or `b`", 403},
  };
  const auto with = [](const std::string& form, const std::string& echoed) {
    std::string out = form;
    return out.replace(out.find("{}"), 2, echoed);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = " at line 1 column " + std::to_string(c.column);
    const ParseOptions whole{.echoes = Echoes::kWhole};
    EXPECT_EQ(decode_text<Strict>(c.text, whole).error().display(), with(c.whole, longer) + at);
    EXPECT_EQ(decode_text<Strict>(c.text).error().display(), with(c.whole, head) + at);
    EXPECT_EQ(decode<Strict>(*parse(c.text, whole)).error().display(), with(c.whole, head));
  }
  const std::string repeated = R"({")" + longer + R"(":1,")" + longer + R"(":2})";
  const ParseOptions strict{.duplicate_keys = DuplicateKeys::kReject};
  EXPECT_EQ(parse(repeated, strict).error().message(), "duplicate field `" + head + "`");
  EXPECT_EQ(parse(repeated, {.duplicate_keys = DuplicateKeys::kReject, .echoes = Echoes::kWhole}).error().message(),
            "duplicate field `" + longer + "`");
}

// Containers, Value members and the usize name.
TEST(RecordCodecTest, NestedMembers) {
  const std::string text =
      R"({"total":2,"byKind":{"b":-1,"a":2,"a":3},"extra":{"k":[true]},"ratio":1,"closed":[{"reason":"r"},["s"]]})";
  Result<Counts, JsonError> counts = decode_text<Counts>(text);
  ASSERT_TRUE(counts.has_value()) << counts.error().display();
  EXPECT_EQ(counts->by_kind.at("a"), 3);
  EXPECT_EQ(counts->ratio, 1.0);
  ASSERT_EQ(counts->closed.size(), 2u);
  EXPECT_EQ(counts->closed[1].reason, "s");
  EXPECT_EQ(encode_text(*counts),
            R"({"total":2,"byKind":{"a":3,"b":-1},"extra":{"k":[true]},"ratio":1.0,"closed":[{"reason":"r"},{"reason":"s"}]})");

  expect_both_ways<Counts>(R"({"total":"x"})", "invalid type: string \"x\", expected usize at line 1 column 12",
                           "invalid type: string \"x\", expected usize");
  expect_both_ways<Counts>(R"({"total":1,"byKind":[],"extra":1})",
                           "invalid type: sequence, expected a map at line 1 column 20",
                           "invalid type: sequence, expected a map");
  expect_both_ways<Counts>(R"({"total":1,"byKind":{},"closed":[{}]})",
                           "missing field `reason` at line 1 column 35", "missing field `reason`");
  // A required Value member must be present.
  expect_both_ways<Counts>(R"({"total":1,"byKind":{}})", "missing field `extra` at line 1 column 23",
                           "missing field `extra`");
}

// Told to read records from objects only, the text reader refuses the array
// form wherever a record stands (the top, a list element), while arrays that
// are no record (a list, a Value member) and the object form read as before.
TEST(RecordCodecTest, ObjectsOnlyRefusesTheArrayForm) {
  const ParseOptions objects{.record_forms = RecordForms::kObjectsOnly};
  const std::string top = R"(["a",5,["x"]])";
  ASSERT_TRUE(decode_text<ScheduledJob>(top).has_value());
  EXPECT_EQ(decode_text<ScheduledJob>(top, objects).error().display(),
            "invalid type: sequence, expected struct ScheduledJob at line 1 column 0");

  const std::string element = R"({"total":1,"byKind":{},"extra":[1],"closed":[{"reason":"r"},["s"]]})";
  ASSERT_TRUE(decode_text<Counts>(element).has_value());
  EXPECT_EQ(decode_text<Counts>(element, objects).error().display(),
            "invalid type: sequence, expected struct Closed at line 1 column 60");

  Result<Counts, JsonError> counts =
      decode_text<Counts>(R"({"total":1,"byKind":{},"extra":[1],"closed":[{"reason":"r"}]})", objects);
  ASSERT_TRUE(counts.has_value()) << counts.error().display();
  EXPECT_EQ(counts->closed.at(0).reason, "r");
}

// A number beyond the float range reads as an infinity of its sign, from text and from a value.
TEST(FloatCodecTest, OutOfRangeNumbersBecomeInfinities) {
  EXPECT_EQ(*decode_text<float>("1e300"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*decode_text<float>("-1e300"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(*decode<float>(Value(1e300)), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*decode_text<float>("0.85"), 0.85f);
}

}  // namespace
}  // namespace record_codec_test
}  // namespace qz::json
