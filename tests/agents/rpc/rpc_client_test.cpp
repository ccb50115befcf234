/*
 * Drives an RpcClient with no process behind it: the test holds the receiving end of the stdin
 * line channel and plays the peer by calling handle_response itself. A request queues a line and
 * leaves a pending entry, which ends by a reply with its id, by cancel_pending or by the client's
 * destruction. The tests check the queued lines, the pending count, the captured logs and the
 * error texts a caller sees.
 */
#include "agents/rpc/rpc_client.hpp"

#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents::rpc {
namespace {

using json::Value;
using log::Level;
using qz::testing::block_on;
using qz::testing::IsOk;

// The clock callback holds `this`, so a fixture must stay where it was built. Members are
// destroyed in reverse order, which releases the client before the clock it reads.
struct ClientFixture {
  explicit ClientFixture(std::int64_t now = 1'000'000) {
    auto [sender, receiver] = agents::make_stdin_line_channel();
    lines.emplace(std::move(receiver));
    RpcClientOptions options;
    options.now_ms = [this] { return clock_ms; };
    clock_ms = now;
    client = RpcClient::create(std::move(sender), nullptr, nullptr, std::move(options));
  }
  std::int64_t clock_ms = 0;
  // Optional so that a test can drop the receiver and thereby close the transport.
  std::optional<agents::StdinLineReceiver> lines;
  std::shared_ptr<RpcClient> client;
};

// Takes the reply by value and moves it into the coroutine's own parameter, so it lives as long as
// the wait. The reply may have been answered before this is called.
Result<Value, RpcRequestError> await_reply(PendingReply reply) {
  auto runtime = rt::Runtime::start(1);
  return block_on(runtime->executor(), [](PendingReply r) -> boost::asio::awaitable<Result<Value, RpcRequestError>> {
    co_return co_await r.wait();
  }(std::move(reply)));
}

// Ids count from 0 per attempt; a deadline that is not in the future writes
// nothing and leaves no entry behind.
TEST(RpcClientTest, IdsAndDeadline) {
  ClientFixture f;
  // A deadline equal to the clock already counts as elapsed: both are 1000000 here.
  auto late = f.client->start_request("turn/start", Value(), f.clock_ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(display_text(late.error()), "orchestration effect deadline elapsed before provider enqueue");
  EXPECT_EQ(f.client->pending_count(), 0U);
  EXPECT_FALSE(f.lines->try_receive().has_value());

  auto next = f.client->start_request("turn/start", Value(), f.clock_ms + 1000);
  ASSERT_THAT(next, IsOk());
  // The refused request still used up id 0, so the first line written carries id 1.
  EXPECT_EQ(f.lines->try_receive(), "{\"id\":1,\"method\":\"turn/start\",\"params\":null}\n");
  EXPECT_EQ(f.client->pending_count(), 1U);
}

// Replies match by id kind and value; unknown and repeated ids are logged and
// dropped without disturbing other waiters; error data is shown compactly.
TEST(RpcClientTest, RoutesRepliesById) {
  log::testing::CaptureLogs logs;
  ClientFixture f;
  auto first = f.client->start_request("a", Value());
  auto second = f.client->start_request("b", Value());
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());

  // The pending ids are the integers 0 and 1. The string "0" matches neither, though the log
  // prints it the same way, and both entries stay.
  f.client->handle_response(std::string("0"), Value("wrong kind"));
  EXPECT_TRUE(logs.contains(Level::kWarn, "[codex-client] response for unknown id 0 — dropping"));
  EXPECT_EQ(f.client->pending_count(), 2U);

  // Answered in the reverse of the sending order, so only matching by id can give each waiter its
  // own result.
  f.client->handle_response(std::int64_t{1}, RpcError{-32000, "bad", Value(json::Object{{"k", 1}})});
  f.client->handle_response(std::int64_t{0}, Value(json::Object{{"ok", true}}));
  // The entry for id 0 went with the first answer, so this one finds nothing and the first result
  // stands.
  f.client->handle_response(std::int64_t{0}, Value("again"));
  EXPECT_EQ(f.client->pending_count(), 0U);

  auto answered = await_reply(std::move(*first));
  ASSERT_THAT(answered, IsOk());
  EXPECT_EQ(*answered, Value(json::Object{{"ok", true}}));
  auto failed = await_reply(std::move(*second));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(display_text(failed.error()), R"(rpc error -32000: bad (data: {"k":1}))");
  EXPECT_EQ(display_text(RpcRequestError(rpc_request_error::Rpc{-32600, "m", std::nullopt})), "rpc error -32600: m");
}

// After the stdin writer has gone, every queuing operation fails with Closed.
TEST(RpcClientTest, ClosedTransport) {
  ClientFixture f;
  f.lines.reset();
  auto runtime = rt::Runtime::start(1);
  auto reply = block_on(runtime->executor(), f.client->request("x", Value()));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(display_text(reply.error()), "transport closed before send");
  auto notified = f.client->notify("n", Value());
  ASSERT_FALSE(notified.has_value());
  EXPECT_EQ(display_text(notified.error()), "transport closed before send");
  auto responded = f.client->respond(std::int64_t{4}, Value());
  ASSERT_FALSE(responded.has_value());
  EXPECT_EQ(display_text(responded.error()), "transport closed before send");
  // The failed request must take its own entry back out, or it would stay pending with no reply to
  // come.
  EXPECT_EQ(f.client->pending_count(), 0U);
}

// The end of the peer's output, or the client's end, fails every waiter with
// Cancelled; a caller that already gave up only causes a debug line.
TEST(RpcClientTest, PendingRequestsEndCancelled) {
  log::testing::CaptureLogs logs;
  ClientFixture f;
  auto waiting = f.client->start_request("a", Value());
  auto abandoned = f.client->start_request("b", Value());
  ASSERT_THAT(waiting, IsOk());
  ASSERT_THAT(abandoned, IsOk());
  { auto gone = std::move(*abandoned); }
  // The reply for id 1 has just been destroyed with its scope, which is how a caller gives up. Its
  // entry is still there, so this is logged as a late answer and not as an unknown id.
  f.client->handle_response(std::int64_t{1}, Value(1));
  EXPECT_TRUE(logs.contains(Level::kDebug, "[codex-client] response for id 1 arrived after caller cancelled"));

  auto runtime = rt::Runtime::start(1);
  auto pending = std::move(*waiting);
  std::promise<Result<Value, RpcRequestError>> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(runtime->executor(), pending.wait(),
                        [&promise](std::exception_ptr, Result<Value, RpcRequestError> r) { promise.set_value(std::move(r)); });
  // Running into the timeout shows that the wait is really suspended, so the result below comes
  // from cancel_pending.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  f.client->cancel_pending();
  auto result = future.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(display_text(result.error()), "request was cancelled");

  // cancel_pending fails only the requests waiting at that moment; the client still accepts new
  // ones.
  auto after_drop = f.client->start_request("c", Value());
  ASSERT_THAT(after_drop, IsOk());
  f.client.reset();
  auto dropped = await_reply(std::move(*after_drop));
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(display_text(dropped.error()), "request was cancelled");
}

}  // namespace
}  // namespace qz::agents::rpc
