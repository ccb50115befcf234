/*
 * Talks HTTP to a running receiver and then reads the database to see what was kept. The fixture
 * starts one receiver per test with a fixed clock and a single known token; post() and exporter()
 * build the requests and stored() reads the rows back. The tests cover who may write, which routes
 * and content types answer, how large a body may be and what a bad batch leaves behind. The last
 * one starts receivers of its own to follow the choice of port.
 */
#include "monitor/telemetry/telemetry_receiver.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <sstream>

#include "core/log/capture_logs.hpp"
#include "monitor/store/monitor_telemetry.hpp"
#include "support/bridge_test_client.hpp"
#include "support/otlp_fixtures.hpp"
#include "support/protobuf_writer.hpp"
#include "support/session_database.hpp"

namespace qz::monitor::telemetry {
namespace {

namespace http = boost::beast::http;
using testing::TestHttpConnection;

constexpr std::string_view kToken = "0123456789abcdef";

class TelemetryReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TelemetryReceiverOptions options;
    // Port 0 asks the system for a free port, so the tests must take the real one from
    // receiver_->port().
    options.first_choice_port = 0;
    // Only kToken resolves to a project. For other tokens the empty optional is what the receiver
    // turns into a 401.
    options.project_of_token = [](std::string_view token) -> std::optional<std::string> {
      if (token == kToken) return std::string("/work/shop");
      return std::nullopt;
    };
    // A fixed clock lets a test compare created_at exactly.
    options.now = [] { return std::int64_t{1'800'000'000}; };
    auto started = TelemetryReceiver::start(*db_.database(), std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    receiver_ = std::move(*started);
  }

  testing::HttpReply post(std::string body, std::map<std::string, std::string> headers) {
    TestHttpConnection connection(receiver_->port());
    return connection.request(http::verb::post, "/v1/traces", std::move(body), headers);
  }
  static std::map<std::string, std::string> exporter(std::string_view type = "application/x-protobuf") {
    return {{"Content-Type", std::string(type)}, {"Authorization", "Bearer " + std::string(kToken)}};
  }
  std::vector<monitor::TelemetrySpanRow> stored() {
    return monitor::list_telemetry_spans(*db_.database(), std::nullopt, 0, 4'000'000'000, 100).value();
  }

  // Keep db_ above receiver_: members are destroyed in reverse order, so the receiver goes before
  // the database it was started on.
  testing::SessionDatabase db_;
  std::unique_ptr<TelemetryReceiver> receiver_;
};

TEST_F(TelemetryReceiverTest, AnExportWithItsProjectsTokenIsStoredUnderThatProject) {
  auto reply = post(testing::otlp_fixture("export_two_spans.pb"), exporter());
  EXPECT_EQ(reply.status, 200) << reply.body;
  // Success is an empty protobuf message, which is zero bytes; the JSON form of the same answer is
  // {}.
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.header("content-type"), "application/x-protobuf");
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.project_path, "/work/shop");
    EXPECT_EQ(row.environment, "staging");
    EXPECT_EQ(row.created_at, 1'800'000'000);
  }
  // The same spans again replace their rows.
  EXPECT_EQ(post(testing::otlp_fixture("export_two_spans.json"), exporter("application/json")).body, "{}");
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(TelemetryReceiverTest, OnlyTheProjectsOwnProgramsAndPagesMayWrite) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> headers;
    int status;
  };
  auto with = [](std::map<std::string, std::string> headers, std::string key, std::string value) {
    headers[key] = value;
    return headers;
  };
  // A missing or unknown token gives 401, a foreign Origin or Host 403 even with the right token.
  // The look-alike host starts with localhost, so comparing prefixes would let it in; the Host
  // case sets no Origin, so the name alone must refuse it.
  const Case cases[] = {
      {"no token", {{"Content-Type", "application/x-protobuf"}}, 401},
      {"unknown token", with(exporter(), "Authorization", "Bearer wrong"), 401},
      {"another site's page", with(exporter(), "Origin", "http://evil.example"), 403},
      {"a null origin", with(exporter(), "Origin", "null"), 403},
      {"a look-alike host", with(exporter(), "Origin", "http://localhost.evil.example"), 403},
      {"a rebound name", with(exporter(), "Host", "evil.example:4318"), 403},
      {"a local page", with(exporter(), "Origin", "http://localhost:5173"), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(post(testing::otlp_fixture("export_two_spans.pb"), c.headers).status, c.status);
  }
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(TelemetryReceiverTest, RoutesAndCorsAnswerLocalPagesOnly) {
  TestHttpConnection connection(receiver_->port());
  auto health = connection.request(http::verb::get, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "Quillarbor OTLP receiver");
  EXPECT_EQ(health.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(health.header("access-control-allow-origin"), "");
  EXPECT_EQ(health.header("access-control-allow-methods"), "POST, OPTIONS, GET");

  // The preflight passes without a token, and the answer repeats the caller's origin rather than a
  // wildcard.
  auto preflight = connection.request(http::verb::options, "/v1/traces", "", {{"Origin", "http://127.0.0.1:3000"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "http://127.0.0.1:3000");
  EXPECT_EQ(preflight.header("access-control-allow-headers"), "content-type, content-encoding, authorization");

  // A known path with the wrong method is 405, an unknown path 404 and without the CORS method
  // list.
  EXPECT_EQ(TestHttpConnection(receiver_->port()).request(http::verb::get, "/v1/traces").status, 405);
  EXPECT_EQ(TestHttpConnection(receiver_->port()).request(http::verb::options, "/health").status, 405);
  auto unknown = TestHttpConnection(receiver_->port()).request(http::verb::get, "/v1/metrics");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.header("access-control-allow-methods"), "");
}

TEST_F(TelemetryReceiverTest, ContentTypesPickTheDecoder) {
  struct Case {
    std::string type;
    std::string body;
    int status;
    std::string answer;
  };
  // The empty type stands for no header at all, see the erase below. Case and parameters are
  // ignored, a +json suffix picks JSON, and octet-stream is read as protobuf, where an empty body
  // is a valid message with no spans.
  const Case cases[] = {
      {"", "{}", 400, "expected application/json or application/x-protobuf"},
      {"text/plain", "{}", 400, "expected application/json or application/x-protobuf"},
      {"Application/JSON; charset=utf-8", R"({"resourceSpans":[]})", 200, "{}"},
      {"application/vnd.custom+json", R"({"resourceSpans":[]})", 200, "{}"},
      {"application/octet-stream", "", 200, ""},
      {"application/json", "not json", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto headers = exporter(c.type);
    if (c.type.empty()) headers.erase("Content-Type");
    auto reply = post(c.body, headers);
    EXPECT_EQ(reply.status, c.status);
    // An empty answer beside an error status leaves the body unchecked; beside a 200 it means the
    // body must be empty.
    if (!c.answer.empty() || c.status == 200) {
      EXPECT_EQ(reply.body, c.answer);
    }
  }
  auto gzip = exporter();
  gzip["Content-Encoding"] = "gzip";
  // The length is given because the literal ends in a zero byte. The bytes reach the protobuf
  // decoder still compressed: the first, 0x1f, is 31, whose low three bits are 7, hence the wire
  // type in the message.
  auto compressed = post(std::string("\x1f\x8b\x08\x00", 4), gzip);
  EXPECT_EQ(compressed.status, 400);
  EXPECT_EQ(compressed.body, "unsupported protobuf wire type 7");
  EXPECT_EQ(compressed.header("access-control-allow-methods"), "POST, OPTIONS, GET");
}

TEST_F(TelemetryReceiverTest, ABatchWithABlankIdIsRefusedWhole) {
  const std::string body =
      R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"traceId":"aa","spanId":"1"},{"traceId":"   ","spanId":"2"}]}]}]})";
  auto reply = post(body, exporter("application/json"));
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, "Database error: Telemetry span requires trace_id, span_id, project_path and service_name");
  // The first span is valid on its own, so an empty table shows that the batch is stored whole or
  // not at all.
  EXPECT_TRUE(stored().empty());
}

TEST_F(TelemetryReceiverTest, TheBodyLimitHoldsWithAndWithoutALength) {
  // One skipped field filling the body exactly: it reaches the decoder.
  auto exact = [](std::size_t total) {
    std::string header = testing::pb_tag(99, 2);
    // The tag takes two bytes (99 * 8 + 2 = 794) and the 4 is room for the length varint, which
    // has four bytes for payloads from 2,097,152 to 268,435,455. With a limit outside that range
    // the declared length would not match the filler.
    std::size_t payload = total - header.size() - 4;
    header += testing::pb_varint(payload);
    return header + std::string(total - header.size(), 'x');
  };
  const std::string limit_body = exact(kTelemetryBodyLimit);
  ASSERT_EQ(limit_body.size(), kTelemetryBodyLimit);
  EXPECT_EQ(post(limit_body, exporter()).status, 200);
  EXPECT_EQ(post(limit_body + "x", exporter()).status, 413);

  // Chunked, as the exporters send it: no length up front.
  TestHttpConnection connection(receiver_->port());
  std::string request = "POST /v1/traces HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(receiver_->port()) +
                        "\r\nContent-Type: application/x-protobuf\r\nAuthorization: Bearer " + std::string(kToken) +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n";
  connection.send_raw(request);
  // Eleven chunks of 1,048,576 bytes make 11,534,336 in all, over the limit; each is announced by
  // its size in hex, here 100000, as chunked encoding requires.
  const std::string chunk(1 << 20, 'x');
  std::ostringstream size;
  size << std::hex << chunk.size();
  for (int i = 0; i < 11; ++i) connection.send_raw(size.str() + "\r\n" + chunk + "\r\n");
  connection.send_raw("0\r\n\r\n");
  EXPECT_EQ(connection.read_reply().status, 413);
}

TEST(TelemetryReceiverStartTest, ATakenPortGivesWayToTheSecondChoiceThenToOneOfTheSystemsChoosing) {
  boost::asio::io_context io;
  // An acceptor built with an endpoint binds and listens at once, so both ports stay taken until
  // the test ends; io never has to run.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  boost::asio::ip::tcp::acceptor other_holder(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto taken = holder.local_endpoint().port();
  const auto also_taken = other_holder.local_endpoint().port();
  testing::SessionDatabase db;
  // A free port for the second choice: one the system just gave and took back.
  const auto free_port = [&io] {
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
  }();
  struct Case {
    const char* name;
    std::optional<std::uint16_t> second_choice;
    std::optional<std::uint16_t> expected;  // none: any port but the taken ones
  };
  // A usable second choice is taken exactly. With none, or with one already in use, the system
  // picks, and the test can only rule out the taken ports.
  const Case cases[] = {
      {"no second choice", std::nullopt, std::nullopt},
      {"a free second choice", free_port, free_port},
      {"a taken second choice", also_taken, std::nullopt},
      {"the first choice again", taken, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = TelemetryReceiver::start(
        *db.database(), {.first_choice_port = taken, .second_choice_port = c.second_choice, .project_of_token = {}, .now = {}});
    ASSERT_TRUE(started.has_value()) << started.error();
    const auto port = (*started)->port();
    if (c.expected) {
      EXPECT_EQ(port, *c.expected);
    } else {
      EXPECT_NE(port, taken);
      EXPECT_NE(port, also_taken);
    }
    EXPECT_EQ(TestHttpConnection(port).request(http::verb::get, "/health").status, 200);
  }
}

}  // namespace
}  // namespace qz::monitor::telemetry
