#include "core/json/json.hpp"

#include <array>
#include <map>

namespace qz::json {
namespace record_codec_test {

struct ScheduledJob {
  std::string id;
  std::optional<std::int64_t> interval_ms;
  std::vector<std::string> tags;
  std::uint32_t retries = 3;
};

}  // namespace record_codec_test

template <>
struct RecordTraits<record_codec_test::ScheduledJob> {
  using T = record_codec_test::ScheduledJob;
  static constexpr std::string_view name = "ScheduledJob";
  static constexpr auto fields = std::make_tuple(field("id", &T::id), field("intervalMs", &T::interval_ms),
                                                 field("tags", &T::tags), field("retries", &T::retries).with_default());
};

namespace record_codec_test {
namespace {

TEST(RecordCodecTest, DecodesObjectForm) {
  auto job = decode_text<ScheduledJob>(R"({"id":"a","intervalMs":5,"tags":["x"]})");
  ASSERT_TRUE(job.has_value()) << job.error().display();
  EXPECT_EQ(job->id, "a");
  EXPECT_EQ(job->interval_ms, 5);
  EXPECT_EQ(job->retries, 3u);
  EXPECT_EQ(encode_text(*job), R"({"id":"a","intervalMs":5,"tags":["x"],"retries":3})");
}

}  // namespace
}  // namespace record_codec_test
}  // namespace qz::json
