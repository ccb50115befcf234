// The project-context MCP bridge over real loopback sockets: its routes and
// refusals, the JSON-RPC pipeline, the fixed server texts, the capability
// table and the slot through which sessions are issued their tool URL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/json/json.hpp"
#include "project_context/session_leases.hpp"
#include "project_context/tools/bridge_dispatch.hpp"
#include "project_context/tools/context_bridge_server.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "project_context/tools/tool_capabilities.hpp"
#include "support/block_on.hpp"
#include "support/bridge_test_client.hpp"
#include "support/io_thread.hpp"

namespace qz::project_context {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace http = boost::beast::http;

// Starts a real server on a loopback port and issues one capability for it. Server and test share
// the same capability table, so path() is accepted as soon as the constructor is done, and a test
// could issue or revoke more while the server runs.
struct RunningBridge {
  std::shared_ptr<ToolCapabilities> capabilities = std::make_shared<ToolCapabilities>();
  std::unique_ptr<ContextBridgeServer> server;
  std::string capability;

  // Tests that never reach a tool leave the handler empty. Pings, listings and refusals are
  // answered without it.
  explicit RunningBridge(ToolCallHandler call_tool = {}) {
    auto started = ContextBridgeServer::start({.capabilities = capabilities, .call_tool = std::move(call_tool)});
    EXPECT_TRUE(started.has_value());
    server = std::move(*started);
    capability = capabilities->issue({.session_id = "session-1"});
  }
  [[nodiscard]] std::string path() const { return "/pc-mcp/" + capability; }
};

// Sends one request per case and compares status and body. Together the cases fix the order of the
// checks: which refusal wins when a request has more than one thing wrong with it.
TEST(ContextBridge, RoutesAndRefusals) {
  RunningBridge bridge;
  struct Case {
    const char* name;
    http::verb method;
    std::string target;
    std::string body;
    std::map<std::string, std::string> headers;
    int status;
    std::string body_text;  // exact; empty for none
  };
  const std::string ok = bridge.path();
  // A missing, an unknown and a blank capability get the same answer. Its id is null because the
  // body has not been parsed at that point.
  const std::string unauthorized = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"unauthorized"}})";
  // Size is checked before the capability: 262'145 bytes, one more than 256 KiB, give 413 even for
  // an unknown one. The capability comes before parsing, so "not json" there gives 401. After
  // that, errors of the JSON-RPC layer travel with status 200. A missing "jsonrpc" member is
  // accepted, a wrong string is refused with the request's id, and a value that is no string
  // counts as invalid JSON. A request without an id, or with a null one, is a notification and
  // gets 204 even when its method is unknown.
  const std::vector<Case> cases = {
      {"get with a valid capability", http::verb::get, ok, "", {}, 405,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"this endpoint accepts POST only"}})"},
      {"no capability segment", http::verb::post, "/pc-mcp/", "{}", {}, 401, unauthorized},
      {"unknown capability before parsing", http::verb::post, "/pc-mcp/other", "not json", {}, 401, unauthorized},
      {"white space only capability", http::verb::post, "/pc-mcp/%20", "{}", {}, 401, unauthorized},
      {"oversized body before authorisation", http::verb::post, "/pc-mcp/other", std::string(262'145, ' '), {}, 413,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32002,"message":"request body too large"}})"},
      {"invalid JSON", http::verb::post, ok, R"({"method":"ping"} x)", {}, 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})"},
      {"a batch", http::verb::post, ok, R"([{"method":"ping","id":1}])", {}, 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})"},
      {"a repeated member", http::verb::post, ok, R"({"method":"ping","method":"ping","id":1})", {}, 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})"},
      {"a version that is no string", http::verb::post, ok, R"({"jsonrpc":2.0,"id":7,"method":"ping"})", {}, 200,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})"},
      {"wrong version", http::verb::post, ok, R"({"jsonrpc":"2.0 ","id":7,"method":"ping"})", {}, 200,
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"unsupported jsonrpc version"}})"},
      {"unknown method", http::verb::post, ok, R"({"id":"a","method":"Ping"})", {}, 200,
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"unknown method 'Ping'"}})"},
      {"ping, capability trimmed", http::verb::post, "/pc-mcp/%20" + bridge.capability + "%20",
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})", {}, 200, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"null id is a notification", http::verb::post, ok, R"({"id":null,"method":"initialize"})", {}, 204, ""},
      {"a notification gets no error", http::verb::post, ok, R"({"method":"nope"})", {}, 204, ""},
      {"tools/call without params", http::verb::post, ok, R"({"id":2,"method":"tools/call"})", {}, 200,
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"missing params"}})"},
      {"another server's tool", http::verb::post, ok, R"({"id":3,"method":"tools/call","params":{"name":"x"}})", {},
       200, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"unknown tool"}})"},
      {"event stream on request", http::verb::post, ok, R"({"id":1,"method":"ping"})",
       {{"Accept", "application/json, TEXT/EVENT-STREAM"}}, 200,
       "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n"},
      {"event stream needs visible ASCII", http::verb::post, ok, R"({"id":1,"method":"ping"})",
       {{"Accept", "text/event-stream\xC3\xA9"}}, 200, R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"another host", http::verb::post, ok, "{}", {{"Host", "evil.example:80"}}, 403, ""},
      {"a capability holding a slash", http::verb::post, ok + "/x", "{}", {}, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own connection, so a reply that ends the connection cannot disturb the
    // next case.
    testing::TestHttpConnection connection(bridge.server->port());
    const auto reply = connection.request(c.method, c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    // The body is compared when the case names one, and for 204, where it must be empty. For the
    // 403 and 404 cases an empty text means that only the status is checked.
    if (!c.body_text.empty() || c.status == 204) {
      EXPECT_EQ(reply.body, c.body_text);
    }
  }
}

// Catches a tool call whose chunked body cannot be framed being dropped
// without an answer.
TEST(ContextBridge, AnswersAChunkSizeThatIsNoLengthWith400) {
  RunningBridge bridge;
  const std::uint16_t port = bridge.server->port();
  // The head stops after its last field without the blank line that would end it, so more can
  // follow before the chunk size line.
  const std::string head = "POST " + bridge.path() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/json\r\n";
  for (std::string_view size_line : testing::kBadChunkSizeLines) {
    SCOPED_TRACE(size_line);
    const auto [reply, closed] = testing::send_chunk_size_line(port, head, size_line);
    EXPECT_EQ(reply.status, 400) << reply.body;
    // When the length of a chunk cannot be read, the start of a next request on the same
    // connection cannot be found either, so the connection has to close after the answer.
    EXPECT_TRUE(closed);
  }
}

TEST(ContextBridge, EchoesTheMcpSessionOnEveryReply) {
  RunningBridge bridge;
  const std::map<std::string, std::string> session = {{"mcp-session-id", "abc-1"}};
  // The three requests cover a normal reply, a notification's 204 and a refused capability,
  // because the header has to be echoed on all of these paths.
  for (const auto& [target, body] : std::vector<std::pair<std::string, std::string>>{
           {bridge.path(), R"({"id":1,"method":"ping"})"},
           {bridge.path(), R"({"method":"notifications/initialized"})"},
           {"/pc-mcp/unknown", "{}"}}) {
    testing::TestHttpConnection connection(bridge.server->port());
    EXPECT_EQ(connection.request(http::verb::post, target, body, session).header("mcp-session-id"), "abc-1");
  }
  testing::TestHttpConnection connection(bridge.server->port());
  // A request without the header gets none back: the server echoes a session id but does not
  // invent one.
  EXPECT_EQ(connection.request(http::verb::post, bridge.path(), R"({"id":1,"method":"ping"})").header("mcp-session-id"),
            "");
}

TEST(ContextBridge, InitializeAndToolListAreTheFixedTexts) {
  RunningBridge bridge;
  testing::TestHttpConnection connection(bridge.server->port());
  // The id 0 is a real id. It has to be answered and must not be taken for a missing one.
  const auto init = connection.request(http::verb::post, bridge.path(), R"({"jsonrpc":"2.0","id":0,"method":"initialize"})");
  EXPECT_THAT(init.body, StartsWith(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18",)"
                                    R"("capabilities":{"tools":{}},"serverInfo":{"name":"quillarbor_project_context",)"
                                    R"("version":"1"},"instructions":"Quillarbor Project Context is available)"));
  const auto parsed = json::parse(init.body);
  ASSERT_TRUE(parsed.has_value());
  const auto* instructions = parsed->find("result")->find("instructions");
  ASSERT_NE(instructions, nullptr);
  // The length pins the instruction text without repeating it here, so any change that adds or
  // removes characters has to be made in this number too.
  EXPECT_EQ(instructions->as_string()->size(), 725U);

  // This goes over the same connection as the first request, so it also needs the server to keep
  // the connection open between calls.
  const auto list = connection.request(http::verb::post, bridge.path(), R"({"id":1,"method":"tools/list"})");
  EXPECT_THAT(list.body, StartsWith(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"quillarbor_project_context_query",)"
                                    R"("title":"Project Context query","description":"Retrieve bounded,)"));
  // These checks run on the raw text and not on the parsed value, so they also fix the order of
  // members inside the schemas.
  EXPECT_THAT(list.body, HasSubstr(R"("predictedSymbols":{"type":"array","items":{"type":"string"}},"changedPaths")"));
  EXPECT_THAT(list.body, HasSubstr(R"("observations":{"type":"array","maxItems":20,"items":{"type":"object",)"
                                   R"("additionalProperties":false,"properties":{"claim")"));
  EXPECT_THAT(list.body, HasSubstr(R"("packetId":{"type":["string","null"],"description":"Opaque identity)"));
  const auto tools = json::parse(list.body);
  ASSERT_TRUE(tools.has_value());
  const auto* result = tools->find("result")->as_object();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->size(), 1U);  // no "nextCursor"
  const auto* listed = tools->find("result")->find("tools")->as_array();
  // The size is asserted first because the next line reads the second entry.
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ(*(*listed)[1].find("name")->as_string(), "quillarbor_project_context_report");
}

// Calls answer_bridge_request directly, without a server or sockets, so the test can hold permits
// itself and the number in use is known at each step.
TEST(ContextBridge, CallPermitsBoundEachCapability) {
  testing::IoThread io;
  ToolCapabilities capabilities;
  const std::string busy = capabilities.issue({.session_id = "busy"});
  const std::string other = capabilities.issue({.session_id = "other"});
  const auto held = capabilities.lookup(busy);
  ASSERT_TRUE(held.has_value());
  // The lookup result reaches the permits that requests for this capability draw from. Taking all
  // of them here stands for that many calls in progress.
  for (int i = 0; i < kCallsInFlightPerCapability; ++i) ASSERT_TRUE(held->permits->try_take());
  const auto answer = [&](const std::string& capability, const std::string& body) {
    return testing::block_on(io.executor(), answer_bridge_request(capabilities, capability, body, {}));
  };
  const auto refused = answer(busy, R"({"id":9,"method":"ping"})");
  EXPECT_EQ(refused.status, 429U);
  // The refusal still carries the request's id, so the client can tell which call was turned away.
  EXPECT_EQ(*refused.message, R"({"jsonrpc":"2.0","id":9,"error":{"code":-32003,"message":"too many concurrent calls"}})");
  // A notification expects no answer, so even without a free permit it gets 204 and not 429.
  EXPECT_EQ(answer(busy, R"({"method":"ping"})").status, 204U);
  // The permits belong to one capability, so a session that has used up its own does not hold up
  // another.
  EXPECT_EQ(answer(other, R"({"id":1,"method":"ping"})").status, 200U);
  // Exactly one permit becomes free, which is what gives the two calls below their meaning: the
  // second can succeed only if the first returned it.
  held->permits->give_back();
  EXPECT_EQ(answer(busy, R"({"id":1,"method":"ping"})").status, 200U);
  // The permit of the answered call was given back.
  EXPECT_EQ(answer(busy, R"({"id":1,"method":"ping"})").status, 200U);
}

// Reads the slot under its lock and returns nullptr when it is empty. The returned pointer shares
// ownership, so the server can be used after the lock is gone.
boost::asio::awaitable<std::shared_ptr<ContextBridgeServer>> running_server(ContextBridgeSlot& slot) {
  auto held = co_await slot.lock();
  co_return *held ? (*held)->server : nullptr;
}

// A tool that holds its call until told to answer (or until the deadline
// abandons it), counting the calls that are in it.
struct LatchedTool {
  // Both members are atomic because the handler changes or reads them on the server's side while
  // the test's thread does the same.
  std::atomic<bool> hold{true};
  std::atomic<int> inside{0};

  ToolCallHandler handler() {
    // The lambda keeps a pointer to this object, so the tool has to outlive the bridge that calls
    // it. The test declares the tool first for that reason.
    return [this](BridgeGrant, json::Value) -> boost::asio::awaitable<DispatchOutcome> {
      ++inside;
      auto executor = co_await boost::asio::this_coro::executor;
      // The call waits on a short timer and does not block its thread, so the server can go on
      // answering other requests while calls are held.
      while (hold) {
        boost::asio::steady_timer tick(executor, std::chrono::milliseconds(5));
        // With as_tuple a cancelled wait comes back as an error code and not as an exception. The
        // loop then ends normally and the count below is still lowered.
        auto [ignored] = co_await tick.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ignored) break;  // abandoned by the deadline
      }
      --inside;
      co_return std::string(R"({"content":[],"isError":false})");
    };
  }
};

// Fills every permit with held calls, checks how further requests fare meanwhile, and then lets
// the deadline end the held calls. This shows the limit and the deadline at work together over
// real connections.
TEST(ContextBridge, TheDeadlineAnswersHeldCallsAndFreesTheirPermits) {
  LatchedTool tool;
  RunningBridge bridge(tool.handler());
  const std::string call = R"({"id":7,"method":"tools/call","params":{"name":"quillarbor_project_context_query"}})";
  std::vector<std::thread> callers;
  // The vector has its full size before any thread starts. Each thread writes only its own
  // element, so the threads need no lock between them.
  std::vector<std::string> answers(kCallsInFlightPerCapability);
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kCallsInFlightPerCapability; ++i) {
    // The index is captured by value, since the loop changes it while the threads run.
    callers.emplace_back([&, i] {
      answers[i] = testing::TestHttpConnection(bridge.server->port()).request(http::verb::post, bridge.path(), call).body;
    });
  }
  // The check for a busy capability makes sense only once every call is inside the tool. The wait
  // ends after a second at most, and the assertion below then decides.
  while (tool.inside < kCallsInFlightPerCapability && std::chrono::steady_clock::now() - started < std::chrono::seconds(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(tool.inside.load(), kCallsInFlightPerCapability);
  const auto busy = testing::TestHttpConnection(bridge.server->port()).request(http::verb::post, bridge.path(), call);
  // One call beyond the limit is refused at once and does not wait for a permit. The notification
  // after it still gets 204.
  EXPECT_EQ(busy.status, 429);
  EXPECT_EQ(testing::TestHttpConnection(bridge.server->port())
                .request(http::verb::post, bridge.path(), R"({"method":"tools/call"})")
                .status,
            204);
  for (auto& caller : callers) caller.join();
  // The time was taken before the first caller started, so if the calls were answered by the
  // deadline, at least that much has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kBridgeRequestDeadline);
  // Each held call gets a JSON-RPC error with its own id and not a dropped connection.
  for (const auto& answer : answers) {
    EXPECT_EQ(answer, R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"request deadline elapsed"}})");
  }
  // Every permit came back: the next call is served.
  tool.hold = false;
  // With the latch open the tool returns at once. The result being served shows that the
  // capability has permits again after the deadline.
  const auto served = testing::TestHttpConnection(bridge.server->port()).request(http::verb::post, bridge.path(), call);
  EXPECT_EQ(served.body, R"({"jsonrpc":"2.0","id":7,"result":{"content":[],"isError":false}})");
}

// A listener can fail after a good start. The slot then must not go on handing out addresses that
// nobody answers, so the next request for one has to notice the failure and clear the slot.
TEST(ContextBridgeSlotTest, ADeadListenerIsTakenOutOfTheSlot) {
  testing::IoThread io;
  ContextBridgeSlot slot;
  ASSERT_TRUE(testing::block_on(io.executor(), start_context_bridge_listener(slot)).has_value());
  const auto first = testing::block_on(io.executor(), issue_session_tool_server(slot, {.session_id = "s"}));
  ASSERT_TRUE(first.has_value());
  // The test keeps its own share of the server, so it can go on asking is_listening() after the
  // slot has let go.
  const std::shared_ptr<ContextBridgeServer> server = testing::block_on(io.executor(), running_server(slot));
  ASSERT_NE(server, nullptr);
  // An exception that leaves a posted handler comes out of the loop that runs it. This ends the
  // listener from within, without a shutdown call.
  boost::asio::post(server->executor(), [] { throw std::runtime_error("listener loop failed"); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The failure happens on another thread, so the test polls for it, with a limit of 30 seconds so
  // that it cannot hang.
  while (server->is_listening() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(server->is_listening());
  // New leases go without the tools, and the slot is empty from then on.
  EXPECT_FALSE(testing::block_on(io.executor(), issue_session_tool_server(slot, {.session_id = "t"})).has_value());
  // The refused request above did the removal, so the slot now reads as empty.
  EXPECT_EQ(testing::block_on(io.executor(), running_server(slot)), nullptr);
}

TEST(ToolCapabilitiesTest, TextsExpiryAndRevocation) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The table reads its time through this function, which refers to the local variable. Adding to
  // now moves the clock without any waiting.
  ToolCapabilities capabilities([&now] { return now; });
  const std::string first = capabilities.issue({.session_id = "s"});
  EXPECT_EQ(first.size(), 43U);
  // These characters can stand in a URL path without escaping, which matters because the
  // capability is a path segment.
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Issuing again for the same session adds a second capability and leaves the first valid.
  EXPECT_NE(capabilities.issue({.session_id = "s"}), first);

  // Exactly a day after the last use still counts, and renews.
  now += kCapabilityIdleLifetime;
  EXPECT_TRUE(capabilities.lookup(first).has_value());
  // The lookup above renewed the capability, so the idle time is counted from there. One second
  // beyond the limit is too late, and a repeated lookup does not bring it back.
  now += kCapabilityIdleLifetime + std::chrono::seconds(1);
  EXPECT_FALSE(capabilities.lookup(first).has_value());
  EXPECT_FALSE(capabilities.lookup(first).has_value());

  // The session search neither expires nor renews: a capability past its
  // day that no lookup has met yet is still found, and once a lookup has
  // dropped it the search finds nothing.
  const std::string idle = capabilities.issue({.session_id = "i"});
  now += kCapabilityIdleLifetime + std::chrono::seconds(1);
  EXPECT_EQ(capabilities.find_session_capability("i"), idle);
  EXPECT_FALSE(capabilities.lookup(idle).has_value());
  EXPECT_FALSE(capabilities.find_session_capability("i").has_value());
  // Two capabilities were issued for "s". The first was dropped by its late lookup; the second is
  // just as old, but no lookup has met it, so it is still in the table and makes the count 1.
  EXPECT_EQ(capabilities.revoke_session("s"), 1U);
  const std::string fresh = capabilities.issue({.session_id = "s"});
  // The session id is trimmed before the search, so blanks around it do not matter.
  EXPECT_EQ(capabilities.find_session_capability(" s "), fresh);

  (void)capabilities.issue({.session_id = "s"});
  (void)capabilities.issue({.session_id = "t"});
  // This counts the fresh capability and the one issued after it. The one for "t" belongs to
  // another session and is not included.
  EXPECT_EQ(capabilities.revoke_session("s"), 2U);
  EXPECT_FALSE(capabilities.lookup(fresh).has_value());
  EXPECT_EQ(capabilities.revoke_session("s"), 0U);
}

TEST(ContextBridgeSlotTest, IssuesSessionUrlsUntilShutdown) {
  testing::IoThread io;
  ContextBridgeSlot slot;
  // A session that asks before the listener runs gets no tool entry, which is a normal outcome
  // that the caller has to expect.
  const auto idle = testing::block_on(io.executor(), issue_session_tool_server(slot, {.session_id = "s"}));
  EXPECT_FALSE(idle.has_value());  // not running: no entry

  const auto port = testing::block_on(io.executor(), start_context_bridge_listener(slot));
  ASSERT_TRUE(port.has_value());
  EXPECT_NE(*port, 0);
  const auto entry = testing::block_on(io.executor(), issue_session_tool_server(slot, {.session_id = "s"}));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "quillarbor_project_context");
  const std::string prefix = "http://127.0.0.1:" + std::to_string(*port) + "/pc-mcp/";
  ASSERT_THAT(entry->url, StartsWith(prefix));
  EXPECT_EQ(entry->url.size(), prefix.size() + 43);
  // The last eight characters of the prefix are "/pc-mcp/", so the cut starts at that slash and
  // gives the request target without scheme, host and port.
  const std::string path = entry->url.substr(prefix.size() - 8);
  const std::string ping = R"({"id":1,"method":"ping"})";
  EXPECT_EQ(testing::TestHttpConnection(*port).request(http::verb::post, path, ping).status, 200);

  // A second lease of the session replaces its capability.
  const auto again = testing::block_on(io.executor(), issue_session_tool_server(slot, {.session_id = "s"}));
  // Unlike a plain issue() on the table, a new lease through the slot ends the session's earlier
  // capability, so its old address now gives 401.
  EXPECT_EQ(testing::TestHttpConnection(*port).request(http::verb::post, path, ping).status, 401);
  const std::string again_path = again->url.substr(prefix.size() - 8);
  // Only the session's capability goes and the server keeps running, so the request is answered
  // with 401 and does not fail to connect.
  testing::block_on(io.executor(), revoke_session_tool_capabilities(slot, "s"));
  EXPECT_EQ(testing::TestHttpConnection(*port).request(http::verb::post, again_path, ping).status, 401);

  testing::block_on(io.executor(), shutdown_context_bridge(slot));
  // After the shutdown the slot behaves as it did before the start and gives no entry.
  EXPECT_FALSE(testing::block_on(io.executor(), issue_session_tool_server(slot, {.session_id = "s"})).has_value());
}

TEST(ContextBridgeSlotTest, ATakenPortLeavesTheBridgeDormant) {
  testing::IoThread io;
  boost::asio::io_context context;
  // Built with an endpoint, the acceptor binds and listens at once, so the port is taken although
  // its io_context never runs. Port 0 lets the system choose a free one, which local_endpoint()
  // then reports.
  boost::asio::ip::tcp::acceptor taken(context, {boost::asio::ip::address_v4::loopback(), 0});
  ContextBridgeSlot slot;
  const auto started =
      testing::block_on(io.executor(), start_context_bridge_listener(slot, taken.local_endpoint().port()));
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error().display(), HasSubstr("cannot listen on 127.0.0.1:"));
  // A failed start leaves the slot without a server, so sessions simply go without the tools.
  EXPECT_FALSE(testing::block_on(io.executor(), issue_session_tool_server(slot, {.session_id = "s"})).has_value());
}

}  // namespace
}  // namespace qz::project_context
