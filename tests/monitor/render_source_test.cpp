/*
 * Reads Render logs from a scripted local server and checks paging, waits after rate limits, the
 * page limit and the wording of failures. The fetch helper runs one read up to a fixed end time
 * and keeps its result, the groups and the requested delays together. A successful read returns
 * next_since, the point to go on from: the end of the window when the pages ran out, or the start
 * of the next page when it stopped early.
 */
#include "monitor/render_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "fakes/fake_provider.hpp"

namespace qz::monitor {
namespace {

using ::testing::ElementsAre;
using testing::FakeProvider;
using ::testing::HasSubstr;
using testing::ProviderAnswer;
using testing::ProviderRequest;

struct Fetch {
  Result<RenderRead, std::string> read;
  std::vector<EventGroup> groups;
  std::vector<std::chrono::milliseconds> sleeps;
};

Fetch fetch(const FakeProvider& server, std::string_view since = "") {
  // The space in the owner and the slash in the second service have to arrive percent-encoded in
  // the query, and the slash after the address must not be doubled in the path.
  RenderSource source{.owner_id = "own 1", .service_ids = {"srv-a", "srv/b"}, .api_base = server.url() + "/"};
  EventAggregator aggregator("prod");
  // Made before the call because the delay callback writes into its sleeps. The failed result only
  // holds the place until the read is assigned.
  Fetch out{fail(std::string()), {}, {}};
  const http::CurlJsonGetTransport transport;
  // Delays are recorded and not slept, so the rate limit tests finish at once and can check the
  // exact waits.
  out.read = fetch_render_logs(
      source, "rnd_secret", since, "2026-01-02T00:00:00Z", transport,
      [&](std::chrono::milliseconds delay) { out.sleeps.push_back(delay); }, aggregator);
  out.groups = std::move(aggregator).into_groups();
  return out;
}

TEST(RenderSource, FollowsPagesWithTheKeyInTheHeaderOnly) {
  // The first request gets page one and any later one page two. The counter is atomic because the
  // server answers while the test thread is waiting in the fetch.
  std::atomic<int> served{0};
  FakeProvider server([&](const ProviderRequest&) {
    if (served++ == 0) {
      return ProviderAnswer::json(200,
                                  R"({"logs":[{"message":"ERROR db down 1","labels":[{"name":"level","value":"error"},)"
                                  R"({"name":"resource","value":"srv-a"}]},{"text":""}],"hasMore":true,)"
                                  R"("nextStartTime":"t1","nextEndTime":"t2"})",
                                  "OK");
    }
    return ProviderAnswer::json(200, R"({"logs":[{"text":"ERROR db down 2","level":"critical"}],"hasMore":false})",
                                "OK");
  });
  auto result = fetch(server);
  ASSERT_TRUE(result.read.has_value()) << result.read.error();
  EXPECT_EQ(result.read->units_read, 2u);
  EXPECT_EQ(result.read->events_matched, 2u);
  EXPECT_EQ(result.read->next_since, "2026-01-02T00:00:00Z");
  // The two messages differ only in a number, so they share a fingerprint although they came on
  // different pages.
  ASSERT_EQ(result.groups.size(), 1u);
  EXPECT_EQ(result.groups[0].severity, Severity::kCritical);
  // The second entry names no resource, and the group ends with the placeholder although the first
  // entry named srv-a.
  EXPECT_EQ(result.groups[0].source, "render:?");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path,
            "/v1/logs?ownerId=own%201&limit=100&direction=forward&resource=srv-a&resource=srv%2Fb&type=app"
            "&level=error&level=critical&level=alert&level=emergency&endTime=2026-01-02T00%3A00%3A00Z");
  // The second request takes both ends of its window from the first answer and not from the call.
  EXPECT_THAT(requests[1].path, HasSubstr("&startTime=t1&endTime=t2"));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer rnd_secret");
  EXPECT_THAT(requests[0].path, ::testing::Not(HasSubstr("rnd_secret")));
}

TEST(RenderSource, BacksOffOnRateLimitsAndReportsFailuresByKind) {
  std::atomic<int> served{0};
  FakeProvider limited([&](const ProviderRequest&) {
    if (served++ < 2) return ProviderAnswer::json(429, "{}", "Too Many Requests");
    return ProviderAnswer::json(200, R"({"logs":[],"hasMore":false})", "OK");
  });
  auto recovered = fetch(limited);
  ASSERT_TRUE(recovered.read.has_value()) << recovered.read.error();
  // The third attempt succeeds, so there are two waits, the second twice as long as the first.
  EXPECT_THAT(recovered.sleeps, ElementsAre(std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)));

  FakeProvider always_limited(ProviderAnswer::json(429, "{}", "Too Many Requests"));
  EXPECT_EQ(fetch(always_limited).read.error(), "rate-limit: Render rate limit persisted after 3 attempts");
  FakeProvider rejected(ProviderAnswer::json(401, "{}", "Unauthorized"));
  EXPECT_EQ(fetch(rejected).read.error(), "auth: Render rejected the API key (HTTP 401)");
  FakeProvider broken(ProviderAnswer::json(200, R"({"items":[]})", "OK"));
  EXPECT_EQ(fetch(broken).read.error(), "parse: logs response has no `logs` array");
  FakeProvider torn(ProviderAnswer::json(200, R"({"logs":[],"hasMore":true})", "OK"));
  // The answer promises more pages without saying where they start, so the read fails instead of
  // passing for complete.
  EXPECT_EQ(fetch(torn).read.error(), "parse: hasMore=true but nextStartTime/nextEndTime missing");
}

TEST(RenderSource, StopsAfterFiftyPagesAndResumesThere) {
  std::atomic<int> served{0};
  FakeProvider endless([&](const ProviderRequest&) {
    // Each answer names the page after it: p1 in the first, p50 in the fiftieth. That last one is
    // not fetched but becomes next_since, so no page is skipped.
    const int page = ++served;
    return ProviderAnswer::json(200,
                                R"({"logs":[{"text":"ERROR x"}],"hasMore":true,"nextStartTime":"p)" +
                                    std::to_string(page) + R"(","nextEndTime":"end"})",
                                "OK");
  });
  auto result = fetch(endless, "start");
  ASSERT_TRUE(result.read.has_value()) << result.read.error();
  EXPECT_EQ(endless.requests().size(), 50u);
  EXPECT_TRUE(result.read->incomplete);
  EXPECT_EQ(result.read->next_since, "p50");
  EXPECT_THAT(result.read->warnings, ElementsAre("stopped after 50 pages; scan window incomplete"));
}

}  // namespace
}  // namespace qz::monitor
