#include "platform/http/json_get.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_npm_registry.hpp"
#include "support/result_matchers.hpp"

namespace qz::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A listener whose connections complete in the kernel's queue but are never
// accepted: the request goes out and no answer ever comes.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 4);
  }
  ~SilentServer() { ::close(fd_); }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/services"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// An error status is an answer with its body; the token goes only into the
// Authorization header, and JSON is asked for.
TEST(JsonGetTest, EveryStatusIsAnAnswerWithItsBody) {
  const CurlJsonGetTransport transport;
  {
    testing::FakeRegistry server(401, R"({"message":"unauthorized"})");
    auto answer = transport.get_json(server.url() + "/v1/services?limit=20", "sekret-token", std::chrono::seconds(30));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->body, R"({"message":"unauthorized"})");
    EXPECT_EQ(server.last_path(), "/v1/services?limit=20");
    EXPECT_THAT(server.last_head(), HasSubstr("\r\nAuthorization: Bearer sekret-token\r\n"));
    EXPECT_THAT(server.last_head(), HasSubstr("\r\naccept: application/json"));
  }
  {
    testing::FakeRegistry server(204, "");
    auto answer = transport.get_json(server.url() + "/empty", "t", std::chrono::seconds(30));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 204);
    EXPECT_EQ(answer->body, "");
  }
  {
    // A redirect is handed back, not followed (it would carry the token elsewhere).
    testing::FakeRegistry server(302, "moved");
    auto answer = transport.get_json(server.url() + "/r", "t", std::chrono::seconds(30));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(server.requests(), 1);
  }
}

// The failures name their stage; a silent server ends at the time-out and
// the token never appears in the text.
TEST(JsonGetTest, FailuresNameTheirStage) {
  const CurlJsonGetTransport transport;
  SilentServer silent;
  auto timed_out = transport.get_json(silent.url(), "sekret-token", std::chrono::milliseconds(300));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), "error sending request for url (" + silent.url() + ")");

  for (const std::string url : {"not a url", "/v1/services", "http://", "ftp-like"}) {
    SCOPED_TRACE(url);
    auto refused = transport.get_json(url, "sekret-token", std::chrono::seconds(1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error(), StartsWith("builder error"));
    EXPECT_THAT(refused.error(), Not(HasSubstr("sekret")));
  }
}

}  // namespace
}  // namespace qz::http
