// The shared HTTP layer's guards and its form POST, against loopback servers.

#include "platform/http/http_get.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_npm_registry.hpp"

namespace qz::http {
namespace {

using ::testing::HasSubstr;

// A NUL would end the header early where libcurl reads it.
TEST(HttpExchangeTest, AHeaderWithALineBreakOrNulIsRefusedBeforeSending) {
  testing::FakeRegistry server(200, "{}");
  // The last value passes its length, 10, because a string built from the literal alone would stop
  // at the NUL and hold only "X-Key: a".
  for (const std::string& header : {std::string("Authorization: Bearer a\r\nX-Injected: 1"), std::string("X-Key: a\nb"),
                                   std::string("X-Key: a\rb"), std::string("X-Key: a\0b", 10)}) {
    HttpGetRequest request{.url = server.url() + "/", .headers = {header}};
    auto response = http_get_exchange(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().stage, HttpGetFailure::Stage::kBuild);
  }
  // Still zero after four refused headers, so the check comes before any request reaches the
  // server.
  EXPECT_EQ(server.requests(), 0);
}

TEST(HttpExchangeTest, FormPostWithBasicAuthentication) {
  testing::FakeRegistry server(201, R"({"ok":true})");
  HttpGetRequest request{.url = server.url() + "/token", .follow_redirects = false};
  // No method is set on the request, yet the head the server records must begin with POST.
  request.form_body = "grant_type=client_credentials";
  request.basic_auth = BasicCredentials{"user", "pa:ss"};
  auto response = http_get_exchange(request);
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 201);
  EXPECT_THAT(server.last_head(), HasSubstr("POST /token HTTP/1.1"));
  // The Base64 text decodes to user:pa:ss, so the colon inside the password goes out as it is.
  EXPECT_THAT(server.last_head(), HasSubstr("Authorization: Basic dXNlcjpwYTpzcw=="));
  EXPECT_EQ(server.last_body(), "grant_type=client_credentials");
}

// A listener that accepts connections in the kernel but never answers.
TEST(HttpExchangeTest, TheTotalTimeLimitIsReportedAsATimeOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The port was left at zero, so bind let the kernel pick a free one; getsockname writes it into
  // address for the URL below.
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ::listen(listener, 4);
  HttpGetRequest request{.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/",
                         .time_limit = std::chrono::milliseconds(300)};
  auto response = http_get_exchange(request);
  ::close(listener);
  // The listener is closed before this check because a failing ASSERT returns from the test at
  // once and would leave the descriptor open.
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().timed_out);
  // The kernel completes the handshake from the listen queue, so the time runs out after
  // connecting, not while building the request.
  EXPECT_EQ(response.error().stage, HttpGetFailure::Stage::kSend);
}

}  // namespace
}  // namespace qz::http
