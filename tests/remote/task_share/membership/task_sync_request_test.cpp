// The request client's failures as the user reads them: each kind of refusal
// from a real loopback exchange, and the cap on what a reply may hold, which
// sits above the largest reply the cloud may validly send.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "fakes/cloud/fake_cloud.hpp"
#include "remote/cloud/cloud_endpoints.hpp"
#include "remote/task_share/client/task_sync_request.hpp"
#include "remote/task_share/membership/membership_wires.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"

namespace qz::remote {
namespace task_sync_request_test {

// The tests that script a reply register it and send the request under this one constant, so the
// fake answers the path the client asks for.
constexpr std::string_view kPath = "/v1/task-sync/devices";

// One scripted reply and the exact text the user should then see; name only labels a failing row.
struct Case {
  const char* name;
  int status;
  std::string body;
  std::string expected;
};

// Compares whole sentences, not fragments, so a stray colon, a lost status or a leaked HTML body
// all fail the row.
TEST(TaskSyncRequest, EachRefusalReadsAsItsOwnSentence) {
  qz::testing::FakeCloud cloud;
  qz::testing::IoThread io;
  const auto endpoints = cloud::cloud_endpoints(cloud.base_url(), cloud.web_host());
  ASSERT_TRUE(endpoints.has_value());
  // The code and message are shown only when both arrive as JSON strings. An empty message still
  // counts, so the code stays and just the colon and tail go. A missing or null message, a numeric
  // code, a cut-off envelope or an HTML body leaves the status alone. Every 200 reply here fails
  // to read, and those share one sentence whatever the cause. The last body is the cap plus the 16
  // bytes of JSON around the value, so it is over the limit although its shape is right.
  const Case cases[] = {
      {"html 404", 404, "<!DOCTYPE html><p>Not here</p>",
       "Quillarbor Cloud rejected the task-sync request (HTTP 404)."},
      {"conflict with message", 409, R"({"error":{"code":"TASK_SYNC_CONFLICT","message":"Board moved on."}})",
       "Quillarbor Cloud rejected the task-sync request (TASK_SYNC_CONFLICT, HTTP 409): Board moved on."},
      {"conflict with empty message", 409, R"({"error":{"code":"TASK_SYNC_CONFLICT","message":""}})",
       "Quillarbor Cloud rejected the task-sync request (TASK_SYNC_CONFLICT, HTTP 409)."},
      {"code without message", 500, R"({"error":{"code":"X"}})",
       "Quillarbor Cloud rejected the task-sync request (HTTP 500)."},
      {"null message", 409, R"({"error":{"code":"TASK_SYNC_CONFLICT","message":null}})",
       "Quillarbor Cloud rejected the task-sync request (HTTP 409)."},
      {"numeric code", 409, R"({"error":{"code":409,"message":"Board moved on."}})",
       "Quillarbor Cloud rejected the task-sync request (HTTP 409)."},
      {"extra keys at both levels", 409,
       R"({"details":{"a":[1]},"error":{"request_id":"r-1","code":"TASK_SYNC_CONFLICT","message":"m"}})",
       "Quillarbor Cloud rejected the task-sync request (TASK_SYNC_CONFLICT, HTTP 409): m"},
      {"envelope cut off", 500, R"({"error":{"code":"INTERNAL","message":"x")",
       "Quillarbor Cloud rejected the task-sync request (HTTP 500)."},
      {"empty success", 200, "", "Quillarbor Cloud returned an invalid task-sync response."},
      {"other shape", 200, R"({"devices":[]})", "Quillarbor Cloud returned an invalid task-sync response."},
      {"too deep", 200, std::string(200, '[') + std::string(200, ']'),
       "Quillarbor Cloud returned an invalid task-sync response."},
      {"over the cap", 200, R"({"device_id":")" + std::string(kMaxTaskSyncReplyBytes, 'a') + R"("})",
       "Quillarbor Cloud returned an invalid task-sync response."},
  };
  for (const Case& c : cases) {
    // The reply has to be scripted before the request goes out, once for each row, because all
    // rows share one fake cloud and one path.
    cloud.script(std::string(kPath), c.status, c.body);
    auto reply = qz::testing::block_on(
        io.executor(), send_task_sync_request<CloudTaskSyncDevice>(*endpoints, "POST", kPath, "token", "{}"));
    // ASSERT stops here on an unexpected success, since error() on the next line needs a failed
    // result.
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error().display(), c.expected) << c.name;
  }
}

TEST(TaskSyncRequest, AnOpenReplyReadsPastKeysItDoesNotDeclareAndSendsTheBearerOnlyInTheHeader) {
  qz::testing::FakeCloud cloud;
  qz::testing::IoThread io;
  const auto endpoints = cloud::cloud_endpoints(cloud.base_url(), cloud.web_host());
  // A 201 reads as success just as 200 does, and the undeclared key holds a nested object and
  // array, so skipping it means skipping a whole value and not just a scalar.
  cloud.script(std::string(kPath), 201, R"({"device_id":"d","later":{"nested":[1,2]}})");
  auto reply = qz::testing::block_on(
      io.executor(), send_task_sync_request<CloudTaskSyncDevice>(*endpoints, "POST", kPath, "secret-token", "{}"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->device_id, "d");
  const auto requests = cloud.requests();
  // The count is asserted before requests[0] is read, and it also shows that one call makes one
  // exchange.
  ASSERT_EQ(requests.size(), 1u);
  // The bearer flag shows that the token was sent; the two searches then show that it did not also
  // end up in the target or the body.
  EXPECT_TRUE(requests[0].bearer);
  EXPECT_EQ(requests[0].target.find("secret-token"), std::string::npos);
  EXPECT_EQ(requests[0].body.find("secret-token"), std::string::npos);
}

// A full page of the largest operations is far above any small cap; it
// reads whole.
TEST(TaskSyncRequest, AReplyAsLargeAsAFullPageOfLargestFramesReads) {
  qz::testing::FakeCloud cloud;
  qz::testing::IoThread io;
  const auto endpoints = cloud::cloud_endpoints(cloud.base_url(), cloud.web_host());
  // This is 101 times 262,144, or 26,476,544 bytes, carried in a single string field. If the reply
  // cap is lowered beneath this size plus the JSON around it, this test fails while the
  // over-the-cap row above still passes.
  const std::string device(101 * 262'144, 'a');
  cloud.script(std::string(kPath), 200, R"({"device_id":")" + device + R"("})");
  auto reply = qz::testing::block_on(
      io.executor(), send_task_sync_request<CloudTaskSyncDevice>(*endpoints, "POST", kPath, "token", "{}"));
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  // Comparing lengths is enough to catch truncation, and a failure prints two numbers instead of
  // 26 MB of text.
  EXPECT_EQ(reply->device_id.size(), device.size());
}

TEST(TaskSyncRequest, NoListenerIsUnreachable) {
  qz::testing::IoThread io;
  std::uint16_t port = 0;
  {
    // Binding to port 0 lets the system pick a free port. The block then closes the acceptor, so
    // by the time the request is sent nothing listens there and the connection is refused. Keeping
    // the acceptor alive would let the connection open and test something else.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::address_v4::loopback(), 0});
    port = probe.local_endpoint().port();
  }
  const auto endpoints = cloud::cloud_endpoints("http://127.0.0.1:" + std::to_string(port), "127.0.0.1");
  ASSERT_TRUE(endpoints.has_value());
  auto reply = qz::testing::block_on(io.executor(),
                                     send_task_sync_request<CloudTaskSyncDevice>(*endpoints, "GET", kPath, "token"));
  ASSERT_FALSE(reply.has_value());
  // No HTTP status exists when the connection fails, so this sentence carries none, unlike the
  // refusals above.
  EXPECT_EQ(reply.error().display(), "Quillarbor Cloud could not be reached.");
}

}  // namespace task_sync_request_test
}  // namespace qz::remote
