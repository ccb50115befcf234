// The shell bridge of the real executable under abuse from other local
// processes: floods of token-less sockets, bodies announced large, bursts of
// large calls and ambiguous framing.

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "lib/app_process.hpp"
#include "support/sanitizer_build.hpp"

namespace qz::lib::testing {
namespace {

namespace http = boost::beast::http;
using qz::testing::TestHttpConnection;

// AddressSanitizer reserves terabytes of shadow address space and holds freed
// blocks in a quarantine, so limits on the address space and readings of
// resident memory say nothing about the bridge under it.
constexpr bool kUnderAddressSanitizer = qz::testing::kAddressSanitizerBuild;

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmSize").
std::int64_t process_status_bytes(pid_t pid, const std::string& field) {
  const std::string text = read_text_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = text.find(field + ":");
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + field.size() + 1)) * 1024;
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Holds `count` connected sockets that never send a byte, and opens a new one
// whenever the server drops one, until destroyed.
class SocketFlood {
 public:
  SocketFlood(std::uint16_t port, std::size_t count) : port_(port) {
    for (std::size_t i = 0; i < count; ++i) fds_.push_back(connect_loopback(port_));
    thread_ = std::thread([this] { run(); });
  }
  ~SocketFlood() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  SocketFlood(const SocketFlood&) = delete;
  SocketFlood& operator=(const SocketFlood&) = delete;

  [[nodiscard]] std::size_t reconnects() const { return reconnects_; }

 private:
  void run() {
    std::vector<pollfd> polled(fds_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) polled[i] = pollfd{fds_[i], POLLIN, 0};
      if (::poll(polled.data(), polled.size(), 10) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (polled[i].revents == 0) continue;
        char discard[512];
        if (::recv(fds_[i], discard, sizeof discard, MSG_DONTWAIT) > 0) continue;
        ::close(fds_[i]);
        fds_[i] = connect_loopback(port_);
        ++reconnects_;
      }
    }
  }

  std::uint16_t port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> reconnects_{0};
  std::thread thread_;
};

// Catches token-less sockets holding every place of the bridge: 300 of them,
// reconnecting whenever dropped, and the client that knows the token still
// gets its answers.
TEST(BridgeAbuse, TokenLessFloodDoesNotLockOutTheClient) {
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  SocketFlood flood(bridge->port, 300);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int calls = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto reply = AppProcess::invoke(*bridge, "was_clean_shutdown");
    ASSERT_EQ(reply.status, 200) << "call " << calls;
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The flood was pushed out and came back, over and over.
  EXPECT_GT(flood.reconnects(), 0u);
}

// Catches memory claimed for a body when only its length has arrived, and a
// failed allocation that ends the process instead of the one request.
TEST(BridgeAbuse, LargeBodiesCostWhatArrivesAndRunningOutEndsOnlyTheRequest) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow address space: an address space limit cannot "
                    "be set near the process's size";
  }
  if (qz::testing::kThreadSanitizerBuild) {
    GTEST_SKIP() << "ThreadSanitizer's allocator ends the process on a failed allocation instead of throwing, so "
                    "running out cannot end only the request";
  }
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  ASSERT_EQ(AppProcess::invoke(*bridge, "was_clean_shutdown").status, 200);

  // Room for a few 64 MiB bodies, not for all that follow.
  const std::int64_t size = process_status_bytes(app.pid(), "VmSize");
  ASSERT_GT(size, 0);
  const rlimit limit{static_cast<rlim_t>(size + (std::int64_t{320} << 20)),
                     static_cast<rlim_t>(size + (std::int64_t{320} << 20))};
  ASSERT_EQ(::prlimit(app.pid(), RLIMIT_AS, &limit, nullptr), 0);

  constexpr std::size_t kBody = std::size_t{64} << 20;
  auto head = [&](const TestHttpConnection& connection) {
    return "POST /ipc/send_message HTTP/1.1\r\nHost: " + connection.default_host() + "\r\nAuthorization: Bearer " +
           bridge->token + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(kBody) +
           "\r\n\r\n";
  };

  // Announced, never sent.
  std::vector<std::unique_ptr<TestHttpConnection>> announced;
  for (int i = 0; i < 16; ++i) {
    announced.push_back(std::make_unique<TestHttpConnection>(bridge->port));
    announced.back()->send_raw(head(*announced.back()));
  }
  EXPECT_EQ(AppProcess::invoke(*bridge, "was_clean_shutdown").status, 200);

  // Sent at once, more than the limit holds: some fail, the process stays.
  const std::string body(kBody, ' ');
  std::vector<std::future<int>> sent;
  for (int i = 0; i < 8; ++i) {
    sent.push_back(std::async(std::launch::async, [&] {
      TestHttpConnection connection(bridge->port, 30);
      connection.send_raw(head(connection));
      connection.send_raw(body);
      return connection.read_reply().status;
    }));
  }
  int refused = 0;
  for (auto& status : sent) {
    const int got = status.get();
    if (got != 422 && got != 400) ++refused;  // 503, or closed (0)
  }
  EXPECT_GT(refused, 0) << "the limit never bit; the test proves nothing";
  EXPECT_EQ(AppProcess::invoke(*bridge, "was_clean_shutdown").status, 200);
  EXPECT_THAT(read_text_file(sandbox.log_file()), ::testing::Not(::testing::HasSubstr("panicked")));
}

// Catches freed call bodies kept by the allocator: after a burst of calls
// carrying 16 MiB strings, resident memory is back near where it started.
TEST(BridgeAbuse, MemoryReturnsAfterABurstOfLargeCalls) {
  if (kUnderAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer keeps freed blocks in its quarantine: resident memory does not return after "
                    "the burst";
  }
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  ASSERT_EQ(AppProcess::invoke(*bridge, "was_clean_shutdown").status, 200);
  const std::int64_t idle = process_status_bytes(app.pid(), "VmRSS");

  const std::string body = R"({"path":")" + std::string(std::size_t{16} << 20, 'x') + R"("})";
  std::vector<std::future<bool>> workers;
  for (int worker = 0; worker < 8; ++worker) {
    workers.push_back(std::async(std::launch::async, [&] {
      TestHttpConnection connection(bridge->port, 30);
      for (int call = 0; call < 12; ++call) {
        auto reply = connection.request(http::verb::post, "/ipc/set_claude_binary_override", body,
                                        {{"Authorization", "Bearer " + bridge->token},
                                         {"Content-Type", "application/json"}});
        if (reply.closed) return false;
      }
      return true;
    }));
  }
  for (auto& worker : workers) EXPECT_TRUE(worker.get());

  // Answers go out before the last copies are freed; allow a moment.
  std::int64_t after = process_status_bytes(app.pid(), "VmRSS");
  const auto freed_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (after > idle + (std::int64_t{64} << 20) && std::chrono::steady_clock::now() < freed_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = process_status_bytes(app.pid(), "VmRSS");
  }
  EXPECT_LT(after, idle + (std::int64_t{64} << 20)) << "idle " << (idle >> 20) << " MiB, after " << (after >> 20)
                                                     << " MiB";
}

// Catches a body whose end the bridge cannot know served as empty (its bytes
// then read as a second request), and a second Host behind an allowed one.
TEST(BridgeAbuse, AmbiguousFramingIsRefused) {
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  // The body smuggles a second request: served, it would answer twice.
  const std::string smuggled = "POST /ipc/was_clean_shutdown HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(bridge->port) + "\r\nAuthorization: Bearer " + bridge->token +
                               "\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* name;
    std::string headers;
  };
  const Case cases[] = {
      {"gzip", "Transfer-Encoding: gzip\r\n"},
      {"identity", "Transfer-Encoding: identity\r\n"},
      {"chunked, identity", "Transfer-Encoding: chunked, identity\r\n"},
      {"second Host", "Host: evil.example\r\nContent-Length: 0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpConnection connection(bridge->port);
    connection.send_raw("POST /ipc/was_clean_shutdown HTTP/1.1\r\nHost: " + connection.default_host() +
                        "\r\nAuthorization: Bearer " + bridge->token + "\r\n" + c.headers + "\r\n" + smuggled);
    EXPECT_EQ(connection.read_reply().status, 400);
    EXPECT_TRUE(connection.wait_closed());
  }
}

// Catches an instance that removes a shell-bridge.json it did not write: a
// second core on the folder is refused at start, but the file may still be
// replaced behind the running one's back.
TEST(BridgeAbuse, InfoFileStaysWithTheInstanceItNames) {
  AppSandbox sandbox;
  const auto info = sandbox.data_dir() / "shell-bridge.json";
  AppProcess first(sandbox, {});
  ASSERT_TRUE(first.wait_for_bridge().has_value());
  const std::string other = R"({"pid":1,"port":1,"token":"00","url":"http://127.0.0.1:1/"})";
  write_text_file(info, other);

  first.send_signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(read_text_file(info), other);
}

}  // namespace
}  // namespace qz::lib::testing
