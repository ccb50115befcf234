#include "agents/acp/acp_connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "agents/acp/acp_agent_requests.hpp"
#include "agents/acp/acp_permission_rules.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/join_handle.hpp"
#include "core/sync/notify.hpp"
#include "support/acp_pipe_peer.hpp"
#include "support/block_on.hpp"
#include "support/result_matchers.hpp"

namespace qz::agents::acp {
namespace {

using json::Value;
using log::Level;
using qz::testing::AcpPipePeer;
using qz::testing::block_on;
using namespace std::chrono_literals;

using Reply = Result<Value, AcpRequestError>;

std::string reply_text(const Reply& reply) {
  return reply.has_value() ? json::to_string(*reply) : "error: " + display_text(reply.error());
}

std::int64_t id_of(const Value& message) { return *message.find("id")->as_i64(); }

struct ConnectionFixture {
  explicit ConnectionFixture(AcpPipePeer::Script script = {}, AcpAgentRequestHandler on_request = {},
                             AcpNotificationSink on_notification = {})
      : peer(std::move(script)) {
    connection = AcpConnection::start(runtime->executor(), peer.take_client_streams(), AcpConnectionOptions{"t1", {}},
                                      std::move(on_notification), std::move(on_request));
  }
  Reply request(std::string method, std::chrono::nanoseconds limit = 30s) {
    return block_on(runtime->executor(), connection->request(std::move(method), Value(), limit));
  }

  std::shared_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  AcpPipePeer peer;
  std::shared_ptr<AcpConnection> connection;
};

// Two requests in flight get consecutive ids from 0 and each its own reply,
// though the agent answers in the opposite order; the envelope leads with
// "jsonrpc":"2.0"; blank lines and a reply without "jsonrpc" are fine.
TEST(AcpConnectionTest, CorrelatesRepliesOutOfOrder) {
  log::testing::CaptureLogs logs(Level::kWarn);
  std::vector<Value> held;
  ConnectionFixture f([&](AcpPipePeer& peer, const Value& message) {
    held.push_back(message);
    if (held.size() < 2) return;
    peer.send("\n   \n");
    peer.send(fmt::format("{{\"id\":{},\"result\":\"second\"}}\n", id_of(held[1])));
    peer.send(fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":{},\"result\":\"first\"}}\n", id_of(held[0])));
  });
  auto executor = f.runtime->executor();
  auto first = rt::spawn(executor, f.connection->request("initialize", json::Object{{"a", 1}}, 30s));
  ASSERT_TRUE(f.peer.wait_for_lines(1));
  auto second = rt::spawn(executor, f.connection->request("session/new", Value(), 30s));
  auto first_reply = block_on(executor, first.join());
  auto second_reply = block_on(executor, second.join());
  ASSERT_TRUE(first_reply.has_value() && second_reply.has_value());
  EXPECT_EQ(reply_text(*first_reply), "\"first\"");
  EXPECT_EQ(reply_text(*second_reply), "\"second\"");
  EXPECT_EQ(f.peer.lines().at(0), R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"a":1}})");
  EXPECT_EQ(f.peer.lines().at(1), R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":null})");
  EXPECT_TRUE(logs.records().empty()) << logs.messages().front();
}

// Error replies display with and without data; a string id "0" never answers
// the integer id 0; a reply with both result and error completes nothing.
TEST(AcpConnectionTest, ErrorRepliesAndIdKinds) {
  log::testing::CaptureLogs logs;
  ConnectionFixture f([](AcpPipePeer& peer, const Value& message) {
    const auto id = id_of(message);
    if (id == 0) peer.send(R"({"id":0,"error":{"code":-32000,"message":"nope","data":{"why":[1]}}})" "\n");
    if (id == 1) peer.send(R"({"id":1,"error":{"code":-32601,"message":"Method not found"}})" "\n");
    if (id == 2) {
      peer.send(R"({"id":"2","result":"wrong kind"})" "\n");
      peer.send(R"({"id":2,"result":1,"error":{"code":1,"message":"x"}})" "\n");
    }
  });
  EXPECT_EQ(reply_text(f.request("a")), R"(error: rpc error -32000: nope (data: {"why":[1]}))");
  EXPECT_EQ(reply_text(f.request("b")), "error: rpc error -32601: Method not found");
  EXPECT_EQ(reply_text(f.request("session/new", 100ms)), "error: session/new timed out after 100ms");
  EXPECT_TRUE(logs.contains(Level::kWarn, "[acp-client] response for unknown id 2 — dropping"));
  EXPECT_TRUE(logs.contains(Level::kWarn, "[acp t1] parse error: response has both `result` and `error`"));
}

// A reply that comes after its request timed out is dropped as unknown and
// leaves nothing pending.
TEST(AcpConnectionTest, LateReplyAfterTimeOutIsDropped) {
  log::testing::CaptureLogs logs;
  ConnectionFixture f;
  EXPECT_EQ(reply_text(f.request("session/new", 30ms)), "error: session/new timed out after 30ms");
  EXPECT_EQ(f.connection->pending_count(), 0U);
  f.peer.send(R"({"jsonrpc":"2.0","id":0,"result":{}})" "\n");
  EXPECT_TRUE(logs.wait_for(Level::kWarn, "[acp-client] response for unknown id 0 — dropping", 30s));
}

// The end of the agent's output fails every waiter with Cancelled and says
// how many were in flight.
TEST(AcpConnectionTest, EndOfOutputCancelsEveryWaiter) {
  log::testing::CaptureLogs logs;
  ConnectionFixture f;
  auto executor = f.runtime->executor();
  std::vector<sync::JoinHandle<Reply>> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(rt::spawn(executor, f.connection->request("x", Value(), 30s)));
  ASSERT_TRUE(f.peer.wait_for_lines(3));
  f.peer.close_output();
  for (auto& waiter : waiters) {
    auto reply = block_on(executor, waiter.join());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply_text(*reply), "error: request was cancelled");
  }
  EXPECT_TRUE(logs.contains(Level::kDebug, "[acp-client] child gone — cancelling 3 in-flight request(s)"));
  EXPECT_TRUE(logs.contains(Level::kDebug, "[acp t1] stdout EOF — reader task exiting"));
}

// What the sink was handed, in order.
struct SeenNotifications {
  AcpNotificationSink sink() {
    return [this](std::string method, Value params) {
      {
        std::lock_guard lock(mutex);
        methods.push_back(method);
        if (params.is_string()) sizes.push_back(params.as_string()->size());
      }
      arrived.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] { return methods.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> methods;
  std::vector<std::size_t> sizes;
};

// The reader puts lines together across reads: a line split over two
// writes, CRLF, a 1.5 MB line (read in many pieces, with pauses for other
// tasks), and a last line without a line feed before the end of output all
// arrive whole and in order.
TEST(AcpConnectionTest, LinesSpanReadsUntilTheEnd) {
  SeenNotifications seen;
  ConnectionFixture f({}, {}, seen.sink());
  f.peer.send(R"({"jsonrpc":"2.0","method":"a"})" "\r\n" R"({"jsonrpc":"2.0",)");
  ASSERT_TRUE(seen.wait_for(1));
  f.peer.send(R"("method":"b"})" "\n");
  f.peer.send(fmt::format(R"({{"method":"big","params":"{}"}})" "\n", std::string(1'500'000, 'x')));
  f.peer.send(R"({"method":"last"})");
  f.peer.close_output();
  ASSERT_TRUE(seen.wait_for(4));
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.methods, (std::vector<std::string>{"a", "b", "big", "last"}));
  EXPECT_EQ(seen.sizes, (std::vector<std::size_t>{1'500'000}));
}

// A full 1 MiB pipe is read in sixteen 64 KiB pieces without a wait, after
// which the reader lets other tasks run, then goes on where it stopped.
TEST(AcpConnectionTest, ALongRunOfOutputPausesAndGoesOn) {
  SeenNotifications seen;
  auto runtime = rt::Runtime::start(1);
  AcpPipePeer peer;
  auto streams = peer.take_client_streams();
  constexpr int kPipeBytes = 1 << 20;
  if (::fcntl(streams.stdout_fd.get(), F_SETPIPE_SZ, kPipeBytes) < kPipeBytes) GTEST_SKIP() << "no 1 MiB pipe";
  const std::string head = R"({"method":"n","params":")";
  const std::string tail = "\"}\n";
  std::string burst;
  for (int i = 0; i < 16; ++i) burst += head + std::string(65536 - head.size() - tail.size(), 'x') + tail;
  peer.send(burst);  // fits: the reader finds it all there
  auto connection = AcpConnection::start(runtime->executor(), std::move(streams), AcpConnectionOptions{"t3", {}},
                                         seen.sink(), {});
  peer.send(head + "after" + tail);
  ASSERT_TRUE(seen.wait_for(17));
  std::lock_guard lock(seen.mutex);
  std::vector<std::size_t> expected(16, 65536 - head.size() - tail.size());
  expected.push_back(5);
  EXPECT_EQ(seen.sizes, expected);
}

// A line that is not UTF-8 ends the reader like the end of output: what
// follows is not read and the waiting request is cancelled.
TEST(AcpConnectionTest, ALineThatIsNotUtf8EndsTheReader) {
  log::testing::CaptureLogs logs;
  SeenNotifications seen;
  ConnectionFixture f({}, {}, seen.sink());
  auto waiter = rt::spawn(f.runtime->executor(), f.connection->request("x", Value(), 30s));
  ASSERT_TRUE(f.peer.wait_for_lines(1));
  f.peer.send("{\"method\":\"a\"}\n{\"method\":\"b\xFF\"}\n{\"method\":\"after\"}\n");
  auto reply = block_on(f.runtime->executor(), waiter.join());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply_text(*reply), "error: request was cancelled");
  EXPECT_TRUE(logs.contains(Level::kDebug, "[acp t1] stdout EOF — reader task exiting"));
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.methods, (std::vector<std::string>{"a"}));
}

// A line over the limit is skipped without ending the reader: the
// notification and the reply after it arrive, and only the first such line
// is told.
TEST(AcpConnectionTest, OverLongLinesAreSkippedAndToldOnce) {
  SeenNotifications seen;
  auto runtime = rt::Runtime::start(1);
  auto told = std::make_shared<std::atomic<int>>(0);
  AcpPipePeer peer([](AcpPipePeer& agent, const Value& message) {
    agent.send(std::string(300'000, 'x') + "\n");
    agent.send(fmt::format(R"({{"id":{},"result":"ok"}})" "\n", id_of(message)));
  });
  AcpConnectionOptions options{"t4", {}, [told] { ++*told; }, 100'000};
  auto connection = AcpConnection::start(runtime->executor(), peer.take_client_streams(), std::move(options),
                                         seen.sink(), {});
  peer.send(std::string(250'000, 'y') + "\n" R"({"method":"after"})" "\n");
  ASSERT_TRUE(seen.wait_for(1));
  const auto reply = block_on(runtime->executor(), connection->request("x", Value(), 10s));
  EXPECT_EQ(reply_text(reply), "\"ok\"");
  EXPECT_EQ(told->load(), 1);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.methods, (std::vector<std::string>{"after"}));
}

// Once the writer has ended every send fails at once and leaves nothing
// pending; notifications carry no id and write null params.
TEST(AcpConnectionTest, SendsAfterTheWriterEndedFail) {
  ConnectionFixture f;
  ASSERT_THAT(f.connection->notify("session/cancel", Value()), qz::testing::IsOk());
  ASSERT_TRUE(f.peer.wait_for_lines(1));
  EXPECT_EQ(f.peer.lines().at(0), R"({"jsonrpc":"2.0","method":"session/cancel","params":null})");
  f.connection->stdin_closer().close();
  const std::string closed = "transport closed before send";
  EXPECT_EQ(display_text(f.connection->notify("session/cancel", Value()).error()), closed);
  EXPECT_EQ(display_text(f.connection->respond(std::int64_t{1}, Value()).error()), closed);
  EXPECT_EQ(display_text(f.connection->respond_error(std::int64_t{1}, {1, "x", {}}).error()), closed);
  EXPECT_EQ(reply_text(f.request("x")), "error: " + closed);
  EXPECT_EQ(f.connection->pending_count(), 0U);
}

// The 41st stderr line pushes the first out of the tail.
TEST(AcpConnectionTest, StderrTailKeepsTheLastFortyLines) {
  ConnectionFixture f;
  std::string text;
  for (int i = 1; i <= 41; ++i) text += fmt::format("line {}\n", i);
  f.peer.send_stderr(text);
  f.peer.close_output();
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    {
      auto lines = f.connection->stderr_tail()->lock();
      if (!lines->empty() && lines->back() == "line 41") break;
    }
    std::this_thread::sleep_for(10ms);
  }
  auto tail = *f.connection->stderr_tail()->lock();
  ASSERT_EQ(tail.size(), 40U);
  EXPECT_EQ(tail.front(), "line 2");
}

// Durations in their compact form.
TEST(AcpConnectionTest, CompactDurationTexts) {
  struct Case {
    std::chrono::nanoseconds duration;
    const char* text;
  };
  const Case cases[] = {{15s, "15s"}, {1500ms, "1.5s"}, {250ms, "250ms"}, {12500ns, "12.5\xC2\xB5s"},
                        {7ns, "7ns"}, {0ns, "0ns"},     {5s, "5s"}};
  for (const auto& c : cases) EXPECT_EQ(compact_duration_text(c.duration), c.text);
}

// A permission handler that holds the first request until released.
class HoldingBridge final : public AcpPermissionHandler {
 public:
  explicit HoldingBridge(std::shared_ptr<AcpConnection>* connection) : connection_(connection) {}
  boost::asio::awaitable<void> handle_permission_request(rpc::RpcRequestId id, json::Value) override {
    if (++calls_ == 1) {
      auto wait = release_.subscribe();
      entered_.notify_one();
      co_await wait.notified();
    }
    (void)(*connection_)->respond(id, permission_outcome(std::string("allow_once")));
  }
  void cancel_pending_permissions() override {}
  boost::asio::awaitable<Result<bool, AgentError>> deliver_approval_decision(std::string, bool) override {
    co_return false;
  }

  std::atomic<int> calls_{0};
  sync::Notify entered_;
  sync::Notify release_;

 private:
  std::shared_ptr<AcpConnection>* connection_;
};

struct RequestFixture {
  RequestFixture() {
    auto handler = make_acp_agent_request_handler(runtime->executor(), "t2", bridge_slot, responder_slot);
    connection = AcpConnection::start(runtime->executor(), peer.take_client_streams(), AcpConnectionOptions{"t2", {}}, {}, handler);
  }
  void fill_responder() {
    block_on(runtime->executor(), [](AcpResponderSlot slot, std::weak_ptr<AcpConnection> c) -> boost::asio::awaitable<void> {
      auto held = co_await slot->lock();
      *held = std::move(c);
    }(responder_slot, connection));
  }
  std::shared_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  AcpBridgeSlot bridge_slot = make_acp_bridge_slot();
  AcpResponderSlot responder_slot = make_acp_responder_slot();
  AcpPipePeer peer;
  std::shared_ptr<AcpConnection> connection;
};

// File-system and terminal requests (and a method that differs only in case
// from the permission request) get -32601 without data; before the
// connection is in its slot they are dropped; a permission request before
// the bridge is answered "cancelled".
TEST(AcpAgentRequestsTest, UnsupportedAndEarlyRequests) {
  log::testing::CaptureLogs logs(Level::kWarn);
  RequestFixture f;
  f.peer.send(R"({"jsonrpc":"2.0","id":"early","method":"fs/read_text_file","params":{}})" "\n");
  ASSERT_TRUE(
      logs.wait_for(Level::kWarn, "[acp t2] server request fs/read_text_file before client ready — dropped", 30s));
  f.fill_responder();
  f.peer.send(R"({"jsonrpc":"2.0","id":7,"method":"fs/read_text_file","params":{"path":"/etc/passwd"}})" "\n");
  ASSERT_TRUE(f.peer.wait_for_lines(1));
  f.peer.send(R"({"jsonrpc":"2.0","id":8,"method":"Session/Request_Permission","params":{}})" "\n");
  ASSERT_TRUE(f.peer.wait_for_lines(2));
  f.peer.send(R"({"jsonrpc":"2.0","id":9,"method":"session/request_permission","params":{}})" "\n");
  ASSERT_TRUE(f.peer.wait_for_lines(3));
  const auto lines = f.peer.lines();
  EXPECT_EQ(lines[0], R"x({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"fs/read_text_file is not supported by this client (see initialize clientCapabilities)"}})x");
  EXPECT_EQ(lines[1], R"x({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Session/Request_Permission is not supported by this client (see initialize clientCapabilities)"}})x");
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":9,"result":{"outcome":{"outcome":"cancelled"}}})");
  EXPECT_TRUE(logs.contains(Level::kWarn, "[acp t2] permission request before bridge ready — answering cancelled"));
}

// Every agent request has a task of its own: while the first permission
// request waits in its handler, a file-system request is answered; the
// second permission request waits for the first (bridge-slot lock).
TEST(AcpAgentRequestsTest, OneTaskPerRequestPermissionsSerialised) {
  RequestFixture f;
  f.fill_responder();
  auto bridge = std::make_shared<HoldingBridge>(&f.connection);
  auto entered = bridge->entered_.subscribe();
  block_on(f.runtime->executor(), [](AcpBridgeSlot slot, std::weak_ptr<AcpPermissionHandler> b) -> boost::asio::awaitable<void> {
    auto held = co_await slot->lock();
    *held = std::move(b);
  }(f.bridge_slot, bridge));
  f.peer.send(R"({"jsonrpc":"2.0","id":1,"method":"session/request_permission","params":{}})" "\n");
  block_on(f.runtime->executor(), entered.notified());
  f.peer.send(R"({"jsonrpc":"2.0","id":2,"method":"session/request_permission","params":{}})" "\n");
  f.peer.send(R"({"jsonrpc":"2.0","id":3,"method":"terminal/create","params":{}})" "\n");
  ASSERT_TRUE(f.peer.wait_for_lines(1));
  EXPECT_THAT(f.peer.lines()[0], ::testing::HasSubstr(R"("id":3,"error":{"code":-32601)"));
  EXPECT_EQ(bridge->calls_.load(), 1);
  bridge->release_.notify_waiters();
  ASSERT_TRUE(f.peer.wait_for_lines(3));
  const auto lines = f.peer.lines();
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":1,"result":{"outcome":{"outcome":"selected","optionId":"allow_once"}}})");
  EXPECT_THAT(lines[2], ::testing::HasSubstr(R"("id":2,"result")"));
}

}  // namespace
}  // namespace qz::agents::acp
