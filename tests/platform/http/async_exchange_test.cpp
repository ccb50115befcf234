#include "platform/http/async_exchange.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_provider.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"

namespace qz::http {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using qz::testing::FakeProvider;
using qz::testing::ProviderAnswer;
using qz::testing::ProviderRequest;

ExchangeRequest post_to(const FakeProvider& fake, std::string path, std::string body) {
  ExchangeRequest request;
  request.method = "POST";
  request.url = fake.url() + path;
  request.protocols = "http";
  request.headers = {{"x-b", "2"}, {"x-a", "1"}, {"content-type", "application/json"}};
  request.body = std::move(body);
  return request;
}

struct WholeAnswer {
  std::uint16_t status = 0;
  std::vector<std::string> lines;
  ExchangeBody body;
  std::optional<ExchangeFailure> failure;
};

awaitable<WholeAnswer> exchange_whole(ExchangeRequest request, std::size_t max_bytes = 1 << 20) {
  WholeAnswer answer;
  auto exchange = co_await open_exchange(std::move(request));
  if (!exchange) {
    answer.failure = exchange.error();
    co_return answer;
  }
  answer.status = exchange->head().status;
  answer.lines = exchange->head().lines;
  auto body = co_await exchange->read_body(max_bytes);
  if (!body) {
    answer.failure = body.error();
  } else {
    answer.body = std::move(*body);
  }
  co_return answer;
}

class AsyncExchangeTest : public ::testing::Test {
 protected:
  template <class T>
  T run(awaitable<T> task) {
    return qz::testing::block_on(io_.executor(), std::move(task));
  }
  qz::testing::IoThread io_;
};

// The request goes out as built (method, path, headers in order, body bytes)
// and the head arrives before the body.
TEST_F(AsyncExchangeTest, SendsTheRequestAsBuiltAndReadsHeadThenBody) {
  FakeProvider fake(ProviderAnswer::json(201, R"({"ok":1})", "Created"));
  auto answer = run(exchange_whole(post_to(fake, "/v1/x?y=1", std::string("a\0b", 3))));
  ASSERT_FALSE(answer.failure) << answer.failure->text;
  EXPECT_EQ(answer.status, 201);
  EXPECT_THAT(answer.lines, ::testing::Contains("Content-Type: application/json"));
  EXPECT_EQ(answer.body.bytes, R"({"ok":1})");
  EXPECT_FALSE(answer.body.truncated);
  const ProviderRequest request = fake.last_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/x?y=1");
  EXPECT_EQ(request.body, std::string("a\0b", 3));
  const auto names = request.header_names();
  const auto b = std::find(names.begin(), names.end(), "x-b");
  ASSERT_NE(b, names.end());
  EXPECT_EQ(*(b + 1), "x-a");
  EXPECT_EQ(*(b + 2), "content-type");
  EXPECT_EQ(std::find(names.begin(), names.end(), "Expect"), names.end());
}

// A redirect is an answer of its own: never followed, its body kept.
TEST_F(AsyncExchangeTest, DoesNotFollowRedirects) {
  ProviderAnswer moved = ProviderAnswer::json(302, "elsewhere", "Found");
  moved.headers.push_back("Location: http://127.0.0.1:1/stolen");
  FakeProvider fake(moved);
  auto answer = run(exchange_whole(post_to(fake, "/", "{}")));
  ASSERT_FALSE(answer.failure);
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.body.bytes, "elsewhere");
  EXPECT_EQ(fake.requests().size(), 1u);
}

// A header value that would start a header of its own (or end early) is
// refused before any connection is made.
TEST_F(AsyncExchangeTest, RefusesLineBreaksAndNulInHeadersWithoutConnecting) {
  FakeProvider fake(ProviderAnswer::json(200, "{}"));
  for (const std::string& value : {std::string("k\r\nX-Injected: 1"), std::string("k\n"), std::string("k\0x", 3)}) {
    auto request = post_to(fake, "/", "{}");
    request.headers.push_back({"Authorization", value});
    auto answer = run(exchange_whole(std::move(request)));
    ASSERT_TRUE(answer.failure);
    EXPECT_EQ(answer.failure->stage, ExchangeFailure::Stage::kBuild);
    EXPECT_EQ(answer.failure->text, "a request header holds a line break or NUL character");
  }
  EXPECT_EQ(fake.connections(), 0);
}

// Plain http is only reached when the caller allows it.
TEST_F(AsyncExchangeTest, RefusesASchemeTheCallerDidNotAllow) {
  FakeProvider fake(ProviderAnswer::json(200, "{}"));
  auto request = post_to(fake, "/", "{}");
  request.protocols = "https";
  auto answer = run(exchange_whole(std::move(request)));
  ASSERT_TRUE(answer.failure);
  EXPECT_EQ(answer.failure->stage, ExchangeFailure::Stage::kBuild);
  EXPECT_EQ(fake.connections(), 0);
}

// A server that never answers fails the exchange within its limit.
TEST_F(AsyncExchangeTest, AStalledServerTimesOutWithinTheLimit) {
  FakeProvider fake(ProviderAnswer::stalled());
  auto request = post_to(fake, "/", "{}");
  request.total_limit = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto answer = run(exchange_whole(std::move(request)));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer.failure);
  EXPECT_TRUE(answer.failure->timed_out);
  EXPECT_EQ(answer.failure->stage, ExchangeFailure::Stage::kSend);
  EXPECT_THAT(answer.failure->text, ::testing::StartsWith("Operation timed out"));
  // Past the limit only by a busy machine's delay; a limit counted in whole
  // seconds would take a second.
  EXPECT_LT(took, 900ms);
  EXPECT_TRUE(fake.wait_for_closed(1, 30s).has_value());
}

// A listener whose one queue place is taken drops further connection
// attempts: the connect limit ends the wait, with no total limit set.
TEST_F(AsyncExchangeTest, AConnectionNeverTakenFailsWithinTheConnectLimit) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ::listen(listener, 0);
  const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ExchangeRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/models";
  request.protocols = "http";
  request.connect_limit = 200ms;
  const auto started = std::chrono::steady_clock::now();
  auto answer = run(exchange_whole(std::move(request)));
  const auto took = std::chrono::steady_clock::now() - started;
  ::close(queued);
  ::close(listener);
  ASSERT_TRUE(answer.failure);
  EXPECT_TRUE(answer.failure->timed_out);
  EXPECT_EQ(answer.failure->stage, ExchangeFailure::Stage::kSend);
  EXPECT_LT(took, 900ms);  // a connect limit counted in whole seconds would take a second
}

// A body past the cap stops the transfer; the first cap bytes are kept.
TEST_F(AsyncExchangeTest, CapsTheBody) {
  FakeProvider fake(ProviderAnswer::json(200, std::string(3 << 20, 'x')));
  auto answer = run(exchange_whole(post_to(fake, "/", "{}"), 1000));
  ASSERT_FALSE(answer.failure);
  EXPECT_TRUE(answer.body.truncated);
  EXPECT_EQ(answer.body.bytes, std::string(1000, 'x'));
}

awaitable<std::pair<std::uint16_t, std::string>> read_whole_stream(ExchangeRequest request) {
  auto exchange = co_await open_exchange(std::move(request));
  EXPECT_TRUE(exchange.has_value());
  if (!exchange) co_return std::pair<std::uint16_t, std::string>{};
  std::string all;
  for (;;) {
    auto chunk = co_await exchange->next_chunk();
    EXPECT_TRUE(chunk.has_value());
    if (!chunk || !chunk->has_value()) break;
    all += **chunk;
  }
  co_return std::pair{exchange->head().status, all};
}

// Streamed mode: the head, then every byte in order however the server cut
// the stream (inside a "data:" prefix, between CR and LF, mid-character),
// then the end, in each provider's event framing. The bytes come as they are
// sent, not once the stream has ended: a stream that stays open until its
// reader has every byte is read whole (how many pieces the reader sees
// depends on timing alone, so it is not counted).
TEST_F(AsyncExchangeTest, StreamsChunksInOrderToTheEnd) {
  using qz::testing::StreamFraming;
  const std::vector<std::string> deltas = {"Hel", "lo ", "wörld", "", "!"};
  for (const auto framing :
       {StreamFraming::kOpenAi, StreamFraming::kOpenRouter, StreamFraming::kAnthropic, StreamFraming::kGemini}) {
    SCOPED_TRACE(static_cast<int>(framing));
    const std::string bytes = qz::testing::framed_events(framing, deltas);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 3; at < bytes.size(); at += 5 + at % 7) cuts.push_back(at);
    ProviderAnswer answer = ProviderAnswer::streamed(qz::testing::cut_at(bytes, cuts));
    answer.pause_between_pieces = 1ms;
    FakeProvider fake(answer);
    auto [status, all] = run(read_whole_stream(post_to(fake, "/stream", "{}")));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(all, bytes);
  }

  const std::string bytes = qz::testing::framed_events(StreamFraming::kOpenAi, deltas);
  FakeProvider open(ProviderAnswer::streamed(qz::testing::cut_at(bytes, {3, 11}), /*hold_open=*/true));
  auto read_until_every_byte = [&]() -> awaitable<std::string> {
    ExchangeRequest request = post_to(open, "/stream", "{}");
    // Bytes held back until the end would never come: fail instead of waiting.
    request.total_limit = 30s;
    auto exchange = co_await open_exchange(std::move(request));
    std::string all;
    while (exchange && all.size() < bytes.size()) {
      auto chunk = co_await exchange->next_chunk();
      if (!chunk || !chunk->has_value()) break;
      all += **chunk;
    }
    co_return all;
  };
  EXPECT_EQ(run(read_until_every_byte()), bytes);
}

// A reader slower than the server holds the transfer back rather than
// buffering without bound, and still gets every byte.
TEST_F(AsyncExchangeTest, ASlowReaderGetsEveryByte) {
  std::string bytes;
  for (int i = 0; bytes.size() < (3u << 20); ++i) bytes += "data: " + std::to_string(i) + "\n\n";
  FakeProvider fake(ProviderAnswer::streamed(qz::testing::cut_at(bytes, {1 << 20, 2 << 20})));
  auto slow = [&]() -> awaitable<std::string> {
    auto exchange = co_await open_exchange(post_to(fake, "/stream", "{}"));
    std::string all;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
      auto chunk = co_await exchange->next_chunk();
      if (!chunk || !chunk->has_value()) co_return all;
      all += **chunk;
      if (all.size() < (1u << 20) + 65536) {
        timer.expires_after(1ms);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
    }
  };
  EXPECT_EQ(run(slow()), bytes);
}

// Cancelling the reader of an open stream ends it and closes the
// connection at once; so does abandoning the wait for a head.
TEST_F(AsyncExchangeTest, CancellingTheWaitClosesTheConnection) {
  using namespace boost::asio::experimental::awaitable_operators;
  FakeProvider fake([](const ProviderRequest& request) {
    return request.path == "/stall" ? ProviderAnswer::stalled()
                                    : ProviderAnswer::streamed({"data: 1\n\n"}, /*hold_open=*/true);
  });
  auto give_up_after = [](std::chrono::milliseconds delay) -> awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
  };
  auto read_stream = [&]() -> awaitable<std::string> {
    auto exchange = co_await open_exchange(post_to(fake, "/stream", "{}"));
    std::string all;
    for (;;) {
      auto chunk = co_await exchange->next_chunk();
      if (!chunk || !chunk->has_value()) co_return all;
      all += **chunk;
    }
  };
  auto wait_for_head = [&]() -> awaitable<bool> {
    auto exchange = co_await open_exchange(post_to(fake, "/stall", "{}"));
    co_return exchange.has_value();
  };
  for (const char* path : {"/stream", "/stall"}) {
    SCOPED_TRACE(path);
    const int closed_before = static_cast<int>(fake.requests().size());
    auto race = [&]() -> awaitable<bool> {
      if (std::string(path) == "/stream") {
        auto outcome = co_await (read_stream() || give_up_after(200ms));
        co_return outcome.index() == 1;
      }
      auto outcome = co_await (wait_for_head() || give_up_after(200ms));
      co_return outcome.index() == 1;
    };
    ASSERT_TRUE(run(race()));
    const auto cancelled_at = std::chrono::steady_clock::now();
    auto closed = fake.wait_for_closed(closed_before + 1, 30s);
    ASSERT_TRUE(closed.has_value());
    // At once, that is sooner than the engine's next second-long tick.
    EXPECT_LT(*closed - cancelled_at, 500ms);
  }
}

}  // namespace
}  // namespace qz::http
