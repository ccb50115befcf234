#include "platform/shell/bridge/shell_bridge.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/json/parse.hpp"
#include "core/log/capture_logs.hpp"
#include "core/json/writer.hpp"
#include "support/bridge_test_client.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::shell {
namespace {

namespace http = boost::beast::http;
using qz::testing::HttpReply;
using qz::testing::TestEventStream;
using qz::testing::TestHttpConnection;
using Headers = std::map<std::string, std::string>;

json::Value parse_json(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.has_value() ? *value : json::Value();
}

// The member `key` of the JSON object in `text` (null when missing).
json::Value member_of(const std::string& text, std::string_view key) {
  const json::Value object = parse_json(text);
  const json::Value* found = object.find(key);
  return found ? *found : json::Value();
}

// Runs a bridge on a loop thread of its own (the test's "main thread") with a
// scripted dispatcher:
//   echo_call   resolves with what arrived: command, window, payload, thread
//   refuse_call rejects with {"why": "refused"}
//   later_call  keeps the answer function for the test to call
//   anything else is an unknown command
class ShellBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.create_window("main"); }

  // The folder goes after this, with the fixture.
  void TearDown() override { stop(); }

  void start(BridgeOptions options = {}) {
    options.data_dir = dir_ / "data";
    auto started = qz::testing::LoopThreadBridge::start(
        app_, [this](ShellCall call, CallAnswer answer) { return dispatch(std::move(call), std::move(answer)); },
        options);
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
    loop_thread_id_ = bridge_->thread_id();
  }

  // Serves while the application is being built: `early_call` is answered
  // through `early` (with the application as it is so far: no windows), the
  // fixture's dispatcher takes over at complete_startup().
  void start_during_startup() {
    StartupCalls early;
    early.commands = {"early_call"};
    early.dispatcher = [](ShellCall call, CallAnswer answer) {
      answer(json::Value(json::Object{{"command", json::Value(call.command)},
                                      {"hasWindow", json::Value(call.webview.window() != nullptr)}}));
      return true;
    };
    BridgeOptions options;
    options.data_dir = dir_ / "data";
    auto started = qz::testing::LoopThreadBridge::start_during_startup(std::move(early), options);
    ASSERT_TRUE(started.has_value()) << started.error().display();
    bridge_ = std::move(*started);
    loop_thread_id_ = bridge_->thread_id();
  }

  void complete_startup() {
    bridge_->complete_startup(app_, [this](ShellCall call, CallAnswer answer) {
      return dispatch(std::move(call), std::move(answer));
    });
  }

  void stop() {
    if (bridge_) bridge_->stop();
  }

  bool dispatch(ShellCall call, CallAnswer answer) {
    if (call.command == "echo_call") {
      json::Value payload;
      if (const auto* bytes = std::get_if<CallBytes>(&call.payload)) {
        json::Array values;
        for (auto byte : *bytes) values.emplace_back(byte);
        payload = json::Object{{"bytes", json::Value(std::move(values))}};
      } else {
        payload = std::get<json::Value>(call.payload);
      }
      answer(json::Value(json::Object{
          {"command", json::Value(call.command)},
          {"window", json::Value(call.webview.label)},
          {"hasWindow", json::Value(call.webview.window() != nullptr)},
          {"payload", std::move(payload)},
          {"onLoopThread", json::Value(std::this_thread::get_id() == loop_thread_id_)},
      }));
      return true;
    }
    if (call.command == "refuse_call") {
      answer(CallOutcome(std::unexpect, json::Value(json::Object{{"why", json::Value("refused")}})));
      return true;
    }
    if (call.command == "later_call") {
      std::lock_guard lock(mutex_);
      later_.push_back(std::move(answer));
      later_arrived_.notify_all();
      return true;
    }
    return false;
  }

  CallAnswer wait_for_later_call() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(later_arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return !later_.empty(); }));
    if (later_.empty()) return [](CallOutcome) {};
    auto answer = std::move(later_.front());
    later_.erase(later_.begin());
    return answer;
  }

  Headers with_token(Headers headers = {}) const {
    headers["Authorization"] = "Bearer " + bridge_->token();
    return headers;
  }

  HttpReply post(std::string_view target, std::string body = {}, Headers headers = {}) {
    TestHttpConnection connection(bridge_->port());
    return connection.request(http::verb::post, target, std::move(body), with_token(std::move(headers)));
  }

  HttpReply get(std::string_view target, Headers headers = {}) {
    TestHttpConnection connection(bridge_->port());
    return connection.request(http::verb::get, target, {}, headers);
  }

  qz::testing::ScopedTempDir temp_;
  const std::filesystem::path& dir_ = temp_.path();
  ApplicationHandle app_;
  std::unique_ptr<qz::testing::LoopThreadBridge> bridge_;
  std::thread::id loop_thread_id_;
  std::mutex mutex_;
  std::condition_variable later_arrived_;
  std::vector<CallAnswer> later_;
};

// Any local page or process could reach the port: without the token nothing
// runs, and a foreign Host (DNS rebinding) is refused even with it.
TEST_F(ShellBridgeTest, RefusesRequestsWithoutTheTokenOrFromAnotherHost) {
  start();
  const std::string token = bridge_->token();
  const std::string port = std::to_string(bridge_->port());
  struct Case {
    const char* name;
    http::verb method;
    std::string target;
    Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no token", http::verb::post, "/ipc/echo_call", {}, 401},
      {"wrong token", http::verb::post, "/ipc/echo_call", {{"Authorization", "Bearer " + std::string(64, 'a')}}, 401},
      {"token prefix", http::verb::post, "/ipc/echo_call", {{"Authorization", "Bearer " + token.substr(0, 63)}}, 401},
      {"query token on POST", http::verb::post, "/ipc/echo_call?token=" + token, {}, 401},
      {"bearer token", http::verb::post, "/ipc/echo_call", {{"Authorization", "Bearer " + token}}, 200},
      {"query token on GET", http::verb::get, "/windows?token=" + token, {}, 200},
      {"GET without token", http::verb::get, "/", {}, 401},
      {"foreign host", http::verb::post, "/ipc/echo_call",
       {{"Authorization", "Bearer " + token}, {"Host", "evil.example:" + port}}, 403},
      {"host without port", http::verb::get, "/windows?token=" + token, {{"Host", "127.0.0.1"}}, 403},
      {"localhost", http::verb::get, "/windows?token=" + token, {{"Host", "localhost:" + port}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpConnection connection(bridge_->port());
    auto reply = connection.request(c.method, c.target, {}, c.headers);
    EXPECT_EQ(reply.status, c.status);
  }
}

TEST_F(ShellBridgeTest, HandsCallsToTheDispatcherAndAnswersWithTheirOutcome) {
  start();
  // JSON arguments, parsed as a web view parses them: the last repeated key wins.
  auto reply = post("/ipc/echo_call", R"({"sessionId":"a","n":1,"sessionId":"b"})",
                    {{"Content-Type", "application/json"}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(parse_json(reply.body), parse_json(R"({"command":"echo_call","window":"main","hasWindow":true,
                                                  "payload":{"sessionId":"b","n":1},"onLoopThread":true})"));

  // An empty body is an empty argument object.
  EXPECT_EQ(member_of(post("/ipc/echo_call").body, "payload"), json::Value(json::Object{}));

  // Raw bytes travel untouched, NUL bytes included.
  const std::string bytes("\x00\x01\xff{", 4);
  reply = post("/ipc/echo_call", bytes, {{"Content-Type", "application/octet-stream"}});
  EXPECT_EQ(member_of(reply.body, "payload"), parse_json(R"({"bytes":[0,1,255,123]})"));

  // Another calling window.
  reply = post("/ipc/echo_call", "{}", {{"X-Quillarbor-Window", "preview-1"}});
  EXPECT_EQ(member_of(reply.body, "window"), json::Value("preview-1"));
  EXPECT_EQ(member_of(reply.body, "hasWindow"), json::Value(false));

  // A rejection is answered with its value and 422.
  reply = post("/ipc/refuse_call");
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(parse_json(reply.body), parse_json(R"({"why":"refused"})"));

  // Unknown names are repeated exactly as sent.
  struct Unknown {
    const char* target;
    const char* body;
  };
  for (const auto& unknown : {Unknown{"/ipc/Echo_call", R"("Command Echo_call not found")"},
                              Unknown{"/ipc/echo_call%20", R"("Command echo_call  not found")"},
                              Unknown{"/ipc/", R"("Command  not found")"}}) {
    SCOPED_TRACE(unknown.target);
    reply = post(unknown.target);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, unknown.body);
  }

  reply = post("/ipc/echo_call", "{\"a\":", {{"Content-Type", "application/json"}});
  EXPECT_EQ(reply.status, 400);
}

// A call whose answer is pending must not hold the loop: other calls are
// served meanwhile, and the answer, given later from another thread, reaches
// the waiting client.
TEST_F(ShellBridgeTest, PendingCallsHoldNoThread) {
  start();
  auto pending = std::async(std::launch::async, [&] { return post("/ipc/later_call", R"({"x":1})"); });
  CallAnswer answer = wait_for_later_call();

  TestHttpConnection other(bridge_->port());
  for (int i = 0; i < 3; ++i) {  // one kept-alive connection, several calls
    auto reply = other.request(http::verb::post, "/ipc/echo_call", "{}", with_token());
    EXPECT_EQ(reply.status, 200);
  }

  std::thread([&] { answer(json::Value(json::Object{{"done", json::Value(true)}})); }).join();
  auto reply = pending.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"done":true})");
}

// One kept-alive connection reuses what each request leaves behind (the
// header fields' memory, the answer's slot): requests of every kind in turn
// must still each see only their own fields and their own answer, including
// a request whose fields outgrow that memory.
TEST_F(ShellBridgeTest, AKeptAliveConnectionAnswersEachRequestWithItsOwn) {
  start();
  TestHttpConnection client(bridge_->port());
  const auto window_of = [&](Headers headers) {
    auto reply = client.request(http::verb::post, "/ipc/echo_call", "{}", with_token(std::move(headers)));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    return member_of(reply.body, "window");
  };
  Headers many;
  for (int i = 0; i < 60; ++i) many["X-Filler-" + std::to_string(i)] = std::string(150, static_cast<char>('a' + i % 26));
  many["X-Quillarbor-Window"] = "crowded";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(window_of({}), json::Value("main"));
    EXPECT_EQ(window_of(many), json::Value("crowded"));
    EXPECT_EQ(window_of({{"X-Quillarbor-Window", "preview-2"}}), json::Value("preview-2"));
    auto reply = client.request(http::verb::post, "/ipc/refuse_call", "{}", with_token());
    EXPECT_EQ(reply.status, 422);
    reply = client.request(http::verb::post, "/ipc/echo_call%5F", "{}", with_token());
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"("Command echo_call_ not found")");
  }

  // A second answer to a call already answered reaches nobody, not even a
  // call made after it on the same connection.
  auto first = std::async(std::launch::async, [&] { return post("/ipc/later_call"); });
  CallAnswer answer = wait_for_later_call();
  CallAnswer stale = answer;
  answer(json::Value("first"));
  EXPECT_EQ(first.get().body, R"("first")");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(window_of({}), json::Value("main"));
  client.send_raw("POST /ipc/later_call HTTP/1.1\r\nHost: " + client.default_host() + "\r\nAuthorization: Bearer " +
                  bridge_->token() + "\r\nContent-Length: 0\r\n\r\n");
  CallAnswer next = wait_for_later_call();
  std::thread([&] { stale(json::Value("stale")); }).join();
  next(json::Value("second"));
  EXPECT_EQ(client.read_reply().body, R"("second")");
}

// An answer larger than the socket takes at once: its rest waits for the
// client to read, the loop serves other calls meanwhile, and every byte
// arrives in order once the client reads.
TEST_F(ShellBridgeTest, AnAnswerTheClientIsSlowToTakeLeavesTheLoopFree) {
  start();
  // More than loopback's send and receive buffers can hold together.
  const std::string text(24u << 20, 'x');
  TestHttpConnection slow(bridge_->port(), 60);
  http::request<http::string_body> request(http::verb::post, "/ipc/echo_call", 11);
  request.set(http::field::host, slow.default_host());
  request.set(http::field::authorization, "Bearer " + bridge_->token());
  request.body() = R"({"p":")" + text + R"("})";
  request.prepare_payload();
  boost::beast::error_code error;
  http::write(slow.socket(), request, error);
  ASSERT_FALSE(error) << error.message();

  // The answer has begun to arrive, so its rest is waiting on the server.
  pollfd readable{.fd = slow.socket().native_handle(), .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&readable, 1, 30'000), 1);

  EXPECT_EQ(member_of(post("/ipc/echo_call", R"({"q":1})").body, "payload"), parse_json(R"({"q":1})"));

  const auto reply = slow.read_reply();
  EXPECT_EQ(reply.status, 200);
  const json::Value payload = member_of(reply.body, "payload");
  const json::Value* echoed = payload.find("p");
  ASSERT_NE(echoed, nullptr) << reply.body.substr(0, 300);
  EXPECT_TRUE(*echoed == json::Value(text));
}

// While the application is being built, the interface can already find the
// bridge and have its start-up calls answered; every other request waits for
// the application instead of meeting a half-built one.
TEST_F(ShellBridgeTest, AnswersStartupCallsAtOnceAndHoldsTheRestUntilTheApplicationIsBuilt) {
  start_during_startup();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / "shell-bridge.json"));

  auto reply = post("/ipc/early_call");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(parse_json(reply.body), parse_json(R"({"command":"early_call","hasWindow":false})"));

  auto call = std::async(std::launch::async, [&] { return post("/ipc/echo_call"); });
  auto unknown = std::async(std::launch::async, [&] { return post("/ipc/no_such_call"); });
  auto windows = std::async(std::launch::async, [&] { return get("/windows", with_token()); });
  // Still waiting a while later: nothing answers them before the application exists.
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(windows.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  complete_startup();
  reply = call.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(member_of(reply.body, "hasWindow"), json::Value(true));
  EXPECT_EQ(unknown.get().status, 404);
  reply = windows.get();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(member_of(reply.body.substr(1, reply.body.size() - 2), "label"), json::Value("main"));

  // From now on the application's own dispatcher answers every call.
  EXPECT_EQ(post("/ipc/early_call").status, 404);
}

TEST_F(ShellBridgeTest, RequestsWaitingForTheStartUpEndWhenTheBridgeStops) {
  start_during_startup();
  auto call = std::async(std::launch::async, [&] { return post("/ipc/echo_call"); });
  auto windows = std::async(std::launch::async, [&] { return get("/windows", with_token()); });
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  bridge_->stop();
  for (auto* waiting : {&call, &windows}) EXPECT_TRUE(waiting->get().closed);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "shell-bridge.json"));
}

TEST_F(ShellBridgeTest, EventsReachTheStreamsOfTheirWindowOnly) {
  start();
  TestEventStream main_stream(bridge_->port(), bridge_->token(), "main");
  TestEventStream preview_stream(bridge_->port(), bridge_->token(), "preview-1");
  EXPECT_TRUE(main_stream.head().starts_with("HTTP/1.1 200")) << main_stream.head();
  EXPECT_NE(main_stream.head().find("Content-Type: text/event-stream"), std::string::npos);

  std::thread([&] {
    app_.emit_json_to("main", "only-main", R"({"n":1})");
    // Line breaks between tokens must not break the one-line framing.
    app_.emit_json("everyone", "{\n  \"text\": \"a\\nb\"\n}");
    app_.emit("typed", json::Value(json::Array{json::Value(1), json::Value("two")}));
  }).join();

  EXPECT_EQ(main_stream.next_frame(), R"(data: {"event":"only-main","payload":{"n":1}})");
  EXPECT_EQ(main_stream.next_frame(), R"(data: {"event":"everyone","payload":{   "text": "a\nb" }})");
  EXPECT_EQ(main_stream.next_frame(), R"(data: {"event":"typed","payload":[1,"two"]})");
  // The preview stream's first event is the broadcast: "only-main" never came.
  EXPECT_EQ(preview_stream.next_frame(), R"(data: {"event":"everyone","payload":{   "text": "a\nb" }})");
  EXPECT_EQ(preview_stream.next_frame(), R"(data: {"event":"typed","payload":[1,"two"]})");
}

// A batch of events (a burst of agent output) reaches each stream whole and
// in order, with what was emitted before and after it around it.
TEST_F(ShellBridgeTest, ABatchOfEventsReachesTheStreamsInOrder) {
  start();
  TestEventStream main_stream(bridge_->port(), bridge_->token(), "main");
  TestEventStream preview_stream(bridge_->port(), bridge_->token(), "preview-1");
  std::thread([&] {
    app_.emit_json("before", "0");
    {
      EventBatch batch(app_);
      for (int n = 1; n <= 50; ++n) app_.emit_json("burst", std::to_string(n));
      app_.emit_json_to("main", "only-main", "51");
    }
    app_.emit_json("after", "52");
  }).join();
  EXPECT_EQ(main_stream.next_frame(), R"(data: {"event":"before","payload":0})");
  EXPECT_EQ(preview_stream.next_frame(), R"(data: {"event":"before","payload":0})");
  for (int n = 1; n <= 50; ++n) {
    const std::string frame = R"(data: {"event":"burst","payload":)" + std::to_string(n) + "}";
    EXPECT_EQ(main_stream.next_frame(), frame);
    EXPECT_EQ(preview_stream.next_frame(), frame);
  }
  EXPECT_EQ(main_stream.next_frame(), R"(data: {"event":"only-main","payload":51})");
  EXPECT_EQ(main_stream.next_frame(), R"(data: {"event":"after","payload":52})");
  EXPECT_EQ(preview_stream.next_frame(), R"(data: {"event":"after","payload":52})");
}

// A stream whose reader stopped reading is dropped once its unsent events
// overflow the backlog, whichever thread emits them (its socket takes what it
// can first); the stream of another window lives on and gets its events.
TEST_F(ShellBridgeTest, AStreamThatStopsReadingIsDroppedAndTheOthersLiveOn) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  BridgeOptions options;
  options.max_event_backlog_bytes = 64 * 1024;
  start(options);
  TestEventStream stuck(bridge_->port(), bridge_->token(), "stuck");
  TestEventStream main_stream(bridge_->port(), bridge_->token(), "main");
  const std::string dropped = "[shell] event stream of window stuck is not reading; dropping it";
  const std::string payload = "\"" + std::string(8 * 1024, 'x') + "\"";
  std::thread([&] {
    // Far more than the socket buffers and the backlog hold together.
    for (int n = 0; n < 16384 && !logs.contains(log::Level::kWarn, dropped); ++n) {
      app_.emit_json_to("stuck", "flood", payload);
    }
    app_.emit_json_to("main", "after", "1");
  }).join();
  EXPECT_TRUE(logs.contains(log::Level::kWarn, dropped));
  EXPECT_EQ(main_stream.next_frame(), R"(data: {"event":"after","payload":1})");
}

// An event bigger than a stream's whole backlog (a huge error tail in an
// exit report) reaches the stream cut to size, and the stream lives on.
TEST_F(ShellBridgeTest, AnOversizedEventIsCutAndTheStreamLivesOn) {
  start();
  TestEventStream stream(bridge_->port(), bridge_->token(), "main");
  const std::string tail(BridgeOptions{}.max_event_backlog_bytes + 1, 't');
  std::thread([&] {
    app_.emit("claude-chat-s1", json::Value(json::Object{{"type", json::Value("process_exited")},
                                                         {"stderr_tail", json::Value(tail)}}));
    app_.emit_json("after", R"({"n":2})");
  }).join();
  auto exited = stream.next_frame();
  ASSERT_TRUE(exited.has_value());
  EXPECT_TRUE(exited->starts_with(R"(data: {"event":"claude-chat-s1","payload":{"type":"process_exited","stderr_tail":"ttt)"));
  EXPECT_LE(exited->size(), kMaxEventPayloadBytes + 64);
  EXPECT_EQ(stream.next_frame(), R"(data: {"event":"after","payload":{"n":2}})");
}

TEST_F(ShellBridgeTest, WritesAnOwnerOnlyInfoFileAndRemovesItOnStop) {
  start();
  const auto file = dir_ / "data" / "shell-bridge.json";
  ASSERT_EQ(bridge_->bridge().info_file(), file);
  struct stat file_stat {};
  struct stat dir_stat {};
  ASSERT_EQ(::stat(file.c_str(), &file_stat), 0);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &dir_stat), 0);
  EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
  EXPECT_EQ(dir_stat.st_mode & 0777, 0700u);

  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string url = "http://127.0.0.1:" + std::to_string(bridge_->port()) + "/";
  EXPECT_EQ(parse_json(text), json::Value(json::Object{{"pid", json::Value(::getpid())},
                                                       {"port", json::Value(bridge_->port())},
                                                       {"token", json::Value(bridge_->token())},
                                                       {"url", json::Value(url)}}));
  EXPECT_EQ(bridge_->bridge().url(), url);

  stop();
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ShellBridgeTest, ServesAssetsAndListsWindows) {
  start();
  auto page = get("/?token=" + bridge_->token());
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Quillarbor core is running"), std::string::npos);
  EXPECT_EQ(page.header("referrer-policy"), "no-referrer");

  EXPECT_EQ(get("/missing.js?token=" + bridge_->token()).status, 404);

  app_.get_window("main")->set_bounds({10, 20, 800, 600});
  app_.get_window("main")->set_title("Quillarbor");
  auto windows = get("/windows", with_token());
  EXPECT_EQ(windows.status, 200);
  EXPECT_EQ(parse_json(windows.body), parse_json(R"([{"label":"main","title":"Quillarbor","visible":false,"focused":false,
      "maximized":false,"nativeChrome":true,"attention":false,"bounds":{"x":10,"y":20,"width":800,"height":600}}])"));
}

// A body over the limit is refused from its announced length, before any of
// it is read.
TEST_F(ShellBridgeTest, RefusesBodiesOverTheLimit) {
  BridgeOptions options;
  options.server.max_body_bytes = 1024;
  start(options);
  const std::string largest = R"({"p":")" + std::string(1016, 'x') + R"("})";
  ASSERT_EQ(largest.size(), 1024u);
  EXPECT_EQ(post("/ipc/echo_call", largest).status, 200);
  TestHttpConnection connection(bridge_->port());
  connection.send_raw("POST /ipc/echo_call HTTP/1.1\r\nHost: " + connection.default_host() +
                      "\r\nAuthorization: Bearer " + bridge_->token() + "\r\nContent-Length: 1025\r\n\r\n");
  auto reply = connection.read_reply();
  EXPECT_EQ(reply.status, 413);
  EXPECT_TRUE(connection.wait_closed());
}

// Idle or trickling clients are cut off at the header deadline.
TEST_F(ShellBridgeTest, ClosesConnectionsThatSendNoHeadersInTime) {
  BridgeOptions options;
  options.server.header_timeout = std::chrono::milliseconds(200);
  start(options);

  TestHttpConnection silent(bridge_->port());
  TestHttpConnection trickling(bridge_->port());
  trickling.send_raw("POST /ipc/echo_call HTTP/1.1\r\n");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.wait_closed());
  EXPECT_TRUE(trickling.wait_closed());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

// Deadlines are enforced by one server timer: a connection that keeps
// sending requests pushes its deadline on and stays open past the first one,
// and once it goes quiet it is closed at the idle deadline.
TEST_F(ShellBridgeTest, KeptAliveConnectionsLiveWhileBusyAndCloseWhenIdle) {
  BridgeOptions options;
  options.server.header_timeout = std::chrono::milliseconds(700);
  options.server.idle_timeout = std::chrono::milliseconds(700);
  start(options);

  TestHttpConnection client(bridge_->port());
  const std::string request = "POST /ipc/echo_call HTTP/1.1\r\nHost: " + client.default_host() +
                              "\r\nAuthorization: Bearer " + bridge_->token() +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  const auto first = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - first < std::chrono::milliseconds(2000)) {
    client.send_raw(request);
    ASSERT_EQ(client.read_reply().status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto quiet = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.wait_closed());
  EXPECT_GE(std::chrono::steady_clock::now() - quiet, std::chrono::milliseconds(500));
}

// Catches token-less sockets locking out a client that knows the token: they
// give way oldest first, and only connections that proved the token are ever
// refused for want of room.
TEST_F(ShellBridgeTest, ConnectionsWithoutTheTokenGiveWayOldestFirst) {
  BridgeOptions options;
  options.server.max_connections = 3;
  options.server.max_unauthenticated_connections = 2;
  start(options);

  TestHttpConnection first(bridge_->port(), 5);
  TestHttpConnection second(bridge_->port(), 5);
  TestHttpConnection third(bridge_->port(), 5);
  EXPECT_TRUE(first.wait_closed());  // over the token-less part

  // Streams prove the token; each newcomer pushes out a silent socket.
  TestEventStream one(bridge_->port(), bridge_->token(), "main");
  TestEventStream two(bridge_->port(), bridge_->token(), "main");
  TestEventStream three(bridge_->port(), bridge_->token(), "main");
  for (const auto* stream : {&one, &two, &three}) EXPECT_TRUE(stream->head().starts_with("HTTP/1.1 200")) << stream->head();
  EXPECT_TRUE(second.wait_closed());
  EXPECT_TRUE(third.wait_closed());

  // Every place holds a connection that proved the token.
  TestHttpConnection refused(bridge_->port());
  EXPECT_EQ(refused.read_reply().status, 503);
}

// Catches a body whose end is unknown being served as empty (its bytes then
// read as the next request), and a second Host hiding behind an allowed one.
TEST_F(ShellBridgeTest, RefusesAmbiguousFraming) {
  start();
  const std::string head = "POST /ipc/echo_call HTTP/1.1\r\nAuthorization: Bearer " + bridge_->token() + "\r\n";
  struct Case {
    const char* name;
    std::string extra_headers;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"gzip", "Transfer-Encoding: gzip\r\n", "{}", 400},
      {"identity", "Transfer-Encoding: identity\r\n", "{}", 400},
      {"chunked then identity", "Transfer-Encoding: chunked, identity\r\n", "{}", 400},
      {"chunked in an earlier field", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", "{}", 400},
      {"chunked", "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n", 200},
      {"second host", "Host: evil.example\r\nContent-Length: 2\r\n", "{}", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpConnection connection(bridge_->port());
    connection.send_raw(head + "Host: " + connection.default_host() + "\r\n" + c.extra_headers + "\r\n" + c.body);
    EXPECT_EQ(connection.read_reply().status, c.status);
  }
  // A chunk size that is no length is answered before the connection ends.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge_->port()) + "\r\n";
  for (std::string_view size_line : qz::testing::kBadChunkSizeLines) {
    SCOPED_TRACE(size_line);
    const auto [reply, closed] = qz::testing::send_chunk_size_line(bridge_->port(), head + host, size_line);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_TRUE(closed);
  }
}

// Catches a window that never learns its interface came or went: an open
// event stream is an attached interface until the peer hangs up.
TEST_F(ShellBridgeTest, EventStreamsAttachTheirWindowsInterface) {
  app_.create_window("preview-1");
  start();
  const auto main_window = app_.get_window("main");
  const auto preview = app_.get_window("preview-1");
  auto wait_for = [](const std::shared_ptr<Window>& window, bool attached) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window->has_interface_attached() != attached && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return window->has_interface_attached() == attached;
  };
  EXPECT_FALSE(main_window->has_interface_attached());
  {
    auto stream = std::make_unique<TestEventStream>(bridge_->port(), bridge_->token(), "main");
    auto second = std::make_unique<TestEventStream>(bridge_->port(), bridge_->token(), "main");
    EXPECT_TRUE(main_window->has_interface_attached());
    EXPECT_FALSE(preview->has_interface_attached());
    stream.reset();
    // The other stream still holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(main_window->has_interface_attached());
    second.reset();
    EXPECT_TRUE(wait_for(main_window, false));
  }
  // A stream of a window that does not exist attaches nothing and breaks nothing.
  TestEventStream nobody(bridge_->port(), bridge_->token(), "no-such-window");
  EXPECT_TRUE(nobody.head().starts_with("HTTP/1.1 200"));

  // Stopping the bridge detaches too.
  TestEventStream preview_stream(bridge_->port(), bridge_->token(), "preview-1");
  EXPECT_TRUE(preview->has_interface_attached());
  stop();
  EXPECT_TRUE(wait_for(preview, false));
}

// Catches an instance that deletes the file another instance on the same
// folder wrote over its own.
TEST_F(ShellBridgeTest, LeavesAnInfoFileThatNamesAnotherProcess) {
  start();
  const auto file = bridge_->bridge().info_file();
  const std::string other = R"({"pid":1,"port":1,"token":"x","url":"http://127.0.0.1:1/"})";
  {
    std::ofstream out(file, std::ios::trunc);
    out << other;
  }
  stop();
  std::ifstream in(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), other);
}

}  // namespace
}  // namespace qz::shell
