#include "core/json/json.hpp"

namespace qz::json {
namespace variant_codec_test {

enum class Mode { kFast, kSlow, kOff };

struct Interval {
  std::int64_t every_ms = 0;
};
struct Daily {
  std::string at;
};
using ScheduleTrigger = std::variant<Interval, Daily>;

struct Step {
  std::string name;
};
struct Wait {
  std::uint32_t seconds = 0;
};
using Action = std::variant<Step, Wait>;

}  // namespace variant_codec_test

template <>
struct EnumTraits<variant_codec_test::Mode> {
  using E = variant_codec_test::Mode;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kFast, "fast"}, {E::kSlow, "slow"}, {E::kOff, "off"}});
};

template <>
struct RecordTraits<variant_codec_test::Interval> {
  using T = variant_codec_test::Interval;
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
  static constexpr std::array<std::string_view, 2> tags = {"Interval", "Daily"};
};

template <>
struct RecordTraits<variant_codec_test::Step> {
  using T = variant_codec_test::Step;
  static constexpr std::string_view enum_name = "Action";
  static constexpr std::string_view name = "Step";
  static constexpr auto fields = std::make_tuple(field("name", &T::name));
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
  static constexpr std::array<std::string_view, 2> tags = {"step", "wait"};
  static constexpr std::string_view tag_key = "type";
};

namespace variant_codec_test {
namespace {

TEST(VariantCodecTest, RoundTrips) {
  EXPECT_EQ(encode_text(Mode::kSlow), R"("slow")");
  EXPECT_EQ(encode_text(ScheduleTrigger(Daily{"09:00"})), R"({"Daily":{"at":"09:00"}})");
  EXPECT_EQ(encode_text(Action(Wait{4})), R"({"type":"wait","seconds":4})");
  auto a = decode_text<Action>(R"({"seconds":4,"type":"wait"})");
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_EQ(std::get<Wait>(*a).seconds, 4u);
  auto t = decode<ScheduleTrigger>(*parse(R"({"Interval":{"everyMs":7}})"));
  ASSERT_TRUE(t.has_value()) << t.error().display();
  EXPECT_EQ(std::get<Interval>(*t).every_ms, 7);
}

}  // namespace
}  // namespace variant_codec_test
}  // namespace qz::json
