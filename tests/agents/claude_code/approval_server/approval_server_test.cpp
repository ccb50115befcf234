#include "agents/claude_code/approval_server/approval_server.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <future>
#include <thread>

#include "agents/claude_code/approval_server/decision_fixture.hpp"
#include "core/log/capture_logs.hpp"
#include "support/bridge_test_client.hpp"

namespace qz::approval_server {
namespace {

namespace http = boost::beast::http;
using qz::testing::HttpReply;
using qz::testing::TestHttpConnection;
using Headers = std::map<std::string, std::string>;

constexpr std::string_view kAllow = R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})";

// Room for both ends of a thousand sockets in this one process.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

class RecordingOpener final : public opener::Opener {
 public:
  Result<void, opener::OpenerError> open_url(std::string_view url) override {
    std::lock_guard lock(mutex);
    urls.emplace_back(url);
    return {};
  }
  Result<void, opener::OpenerError> open_path(const std::filesystem::path&) override { return {}; }
  boost::asio::awaitable<Result<void, opener::OpenerError>> reveal_path(std::filesystem::path) override { co_return Result<void, opener::OpenerError>{}; }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex);
    return urls;
  }
  std::mutex mutex;
  std::vector<std::string> urls;
};

class ApprovalServerTest : public ::testing::Test {
 protected:
  void start() {
    ApprovalServerOptions options;
    options.server = server_options_;
    options.decision = fixture_.services;
    options.opener = opener_;
    options.preview.reset = [this](const shell::ApplicationHandle&) { ++resets_; };
    options.preview.accepts_token = [](std::string_view token) { return token == "window-token"; };
    log::testing::CaptureLogs logs(log::Level::kInfo);
    auto started = ApprovalServer::start(fixture_.app, std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
    server_ = std::move(*started);
    // The port as the log line gives it.
    for (const auto& message : logs.messages()) {
      constexpr std::string_view kListening = "[approval-server] Listening on 127.0.0.1:";
      if (message.starts_with(kListening)) port_ = static_cast<std::uint16_t>(std::stoi(message.substr(kListening.size())));
    }
    ASSERT_EQ(port_, server_->port());
    token_ = *fixture_.services.broker->issue_session_token("s1");
    fixture_.add_live("s1");
  }

  Headers hook_headers() const {
    return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_}};
  }

  HttpReply post(std::string_view path, std::string body, Headers headers) {
    TestHttpConnection connection(port_);
    return connection.request(http::verb::post, path, std::move(body), headers);
  }

  // A hook call of session s1 for `tool`, as raw bytes (sent with send_raw).
  std::string hook_call(std::string_view tool, std::string_view token) const {
    const std::string body = R"({"tool_name":")" + std::string(tool) + R"("})";
    return "POST /tool-approval HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + std::string(token) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  loopback::ServerOptions server_options_ = default_approval_server_options();
  testing::DecisionFixture fixture_;
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::atomic<int> resets_{0};
  std::unique_ptr<ApprovalServer> server_;
  std::uint16_t port_ = 0;
  std::string token_;
};

std::string nested(int depth) {
  return R"({"tool_name":"Read","x":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
         std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
}

// A valid hook body of exactly `size` bytes.
std::string padded_body(std::size_t size) {
  std::string head = R"({"tool_name":"Read","pad":")";
  std::string body = head + std::string(size - head.size() - 2, 'x') + R"("})";
  return body;
}

TEST_F(ApprovalServerTest, RefusesWhatIsNotAWellFormedHookCallBeforeAnyDecision) {
  start();
  const std::string port = std::to_string(port_);
  auto with = [&](Headers extra) {
    Headers headers = hook_headers();
    for (auto& [k, v] : extra) headers[k] = v;
    return headers;
  };
  struct Case {
    const char* name;
    http::verb method;
    std::string path;
    std::string body;
    Headers headers;
    int status;
    std::string body_part;
  };
  const std::vector<Case> cases = {
      {"text/plain", http::verb::post, "/tool-approval", R"({"tool_name":"Read"})", with({{"Content-Type", "text/plain"}}), 415, ""},
      {"+json type", http::verb::post, "/tool-approval", R"({"tool_name":"Read"})",
       with({{"Content-Type", "application/vnd.hook+json; charset=utf-8"}}), 200, std::string(kAllow)},
      {"largest body", http::verb::post, "/tool-approval", padded_body(kApprovalBodyLimit), hook_headers(), 200, std::string(kAllow)},
      {"one byte more", http::verb::post, "/tool-approval", padded_body(kApprovalBodyLimit + 1), hook_headers(), 413, ""},
      {"trailing garbage", http::verb::post, "/tool-approval", R"({"tool_name":"Read"} x)", hook_headers(), 400, "trailing characters"},
      {"127 levels", http::verb::post, "/tool-approval", nested(127), hook_headers(), 200, ""},
      {"128 levels", http::verb::post, "/tool-approval", nested(128), hook_headers(), 400, "recursion limit exceeded"},
      {"wrong type", http::verb::post, "/tool-approval", R"({"tool_name":5})", hook_headers(), 422, "tool_name: invalid type"},
      {"not an object", http::verb::post, "/tool-approval", R"(["Read"])", hook_headers(), 422, "struct HookInput"},
      {"duplicate under alias", http::verb::post, "/tool-approval", R"({"brindle_session_id":"s1","brindleSessionId":"s1"})",
       hook_headers(), 422, "duplicate field `brindle_session_id`"},
      {"null, then its alias", http::verb::post, "/tool-approval", R"({"tool_name":null,"toolName":"Read"})",
       hook_headers(), 200, std::string(kAllow)},
      {"a value, then null", http::verb::post, "/tool-approval", R"({"tool_name":"Read","toolName":null})",
       hook_headers(), 422, "duplicate field `tool_name`"},
      {"no token", http::verb::post, "/tool-approval", R"({"tool_name":"Read"})", {{"Content-Type", "application/json"}}, 200,
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Quillarbor could not verify this hook call's session token."}})"},
      {"another session's id", http::verb::post, "/tool-approval", R"({"brindle_session_id":"s2","tool_name":"Read"})",
       hook_headers(), 200, R"("permissionDecision":"deny")"},
      {"wrong Host", http::verb::post, "/tool-approval", R"({"tool_name":"Read"})", with({{"Host", "evil.example:" + port}}), 403, ""},
      {"Origin on a hook route", http::verb::post, "/tool-approval", R"({"tool_name":"Read"})",
       with({{"Origin", "http://localhost:5173"}}), 403, ""},
      {"OPTIONS on a hook route", http::verb::options, "/tool-approval", "", {{"Origin", "http://localhost:5173"}}, 405, ""},
      {"GET /screenshot", http::verb::get, "/screenshot", "", {}, 405, ""},
      {"unknown path", http::verb::post, "/approve-everything", "{}", hook_headers(), 404, ""},
      {"Grok route", http::verb::post, "/grok-tool-approval", R"({"tool_name":" read_file "})", hook_headers(), 200,
       R"({"decision":"allow"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpConnection connection(port_);
    auto reply = connection.request(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << reply.body;
    EXPECT_TRUE(reply.header("access-control-allow-origin").empty());
  }
  EXPECT_TRUE(fixture_.emitter.named(kToolApprovalRequestEvent).empty());
}

// Catches a hook whose chunked body cannot be framed being dropped without
// an answer.
TEST_F(ApprovalServerTest, AnswersAChunkSizeThatIsNoLengthWith400) {
  start();
  const std::string head = "POST /tool-approval HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + token_ + "\r\n";
  for (std::string_view size_line : qz::testing::kBadChunkSizeLines) {
    SCOPED_TRACE(size_line);
    const auto [reply, closed] = qz::testing::send_chunk_size_line(port_, head, size_line);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(fixture_.emitter.named(kToolApprovalRequestEvent).empty());
}

TEST_F(ApprovalServerTest, AnswersPreflightsAndEchoesOnlyLocalOrigins) {
  start();
  struct Case {
    const char* origin;
    bool echoed;
  };
  const Case cases[] = {{"http://localhost:5173", true},   {"http://127.0.0.1:8080", true},
                        {"https://localhost", true},       {"HTTP://LOCALHOST:3000", true},
                        {"http://127.0.0.2:3000", false},  {"http://[::1]:3000", false},
                        {"http://localhost2:3000", false}, {"null", false},
                        {"file://", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    TestHttpConnection connection(port_);
    auto reply = connection.request(http::verb::options, "/open", "", {{"Origin", c.origin}});
    EXPECT_EQ(reply.status, 204);
    EXPECT_EQ(reply.header("access-control-allow-origin"), c.echoed ? c.origin : "");
    EXPECT_EQ(reply.header("access-control-allow-methods"), "POST, OPTIONS");
    EXPECT_EQ(reply.header("access-control-allow-headers"), "content-type, authorization");
  }
}

TEST_F(ApprovalServerTest, PreviewCallbacksActForLocalPagesOnly) {
  start();
  const Headers page = {{"Content-Type", "application/json"},
                        {"Origin", "http://localhost:5173"},
                        {"Authorization", "Bearer window-token"}};
  // Only the open window's own page holds its token: without it, or with another, nothing is done.
  for (const auto& authorization : {std::string(), std::string("Bearer other"), std::string("Bearer ")}) {
    Headers without = {{"Content-Type", "application/json"}, {"Origin", "http://localhost:5173"}};
    if (!authorization.empty()) without["Authorization"] = authorization;
    EXPECT_EQ(post("/open", R"({"action":"open","url":"http://localhost:1/"})", without).status, 403);
    EXPECT_EQ(post("/close", "", without).status, 403);
  }
  EXPECT_TRUE(opener_->opened().empty());
  EXPECT_EQ(resets_.load(), 0);
  auto open = [&](std::string url) { return post("/open", R"({"action":"open","url":")" + url + R"("})", page); };
  EXPECT_EQ(open("HTTPS://Localhost:3000/a b").status, 200);
  EXPECT_EQ(open("https://example.com/docs").status, 200);
  EXPECT_EQ(open("ftp://host/file").status, 400);
  EXPECT_EQ(open("file:///C:/x").status, 400);
  EXPECT_EQ(open("localhost:3000").status, 400);
  EXPECT_EQ(post("/open", R"({"action":"open"})", page).status, 422);
  EXPECT_EQ(post("/open", R"({"url":"http://localhost:1/"})", {{"Content-Type", "application/json"},
                                                               {"Origin", "https://evil.example"}}).status, 403);
  EXPECT_EQ(opener_->opened(), (std::vector<std::string>{"https://localhost:3000/a%20b", "https://example.com/docs"}));

  auto closed = post("/close", "", page);
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.header("access-control-allow-origin"), "http://localhost:5173");
  EXPECT_EQ(resets_.load(), 1);

  EXPECT_EQ(post("/console-to-chat", R"({"logs":""})", page).status, 200);
  auto console = fixture_.emitter.named("preview-console-to-chat");
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(console[0].payload, R"("")");

  EXPECT_EQ(post("/screenshot", "", page).status, 500);  // no preview window
}

// Waiting questions hold no thread: the server's one loop thread still
// answers, and a real hook (curl) gets its verdict once the user answers.
TEST_F(ApprovalServerTest, ParkedApprovalsHoldNoThreadAndAnAnswerReachesTheHook) {
  fixture_.services.approval_wait = std::chrono::minutes(1);
  start();
  constexpr std::size_t kParked = 300;
  std::vector<std::unique_ptr<TestHttpConnection>> parked;
  for (std::size_t i = 0; i < kParked; ++i) {
    parked.push_back(std::make_unique<TestHttpConnection>(port_));
    parked.back()->send_raw(hook_call("Bash", token_));
  }
  ASSERT_TRUE(fixture_.emitter.wait_for(kToolApprovalRequestEvent, kParked));
  EXPECT_EQ(post("/open", R"({"url":"http://localhost:1/"})",
                 {{"Content-Type", "application/json"},
                  {"Origin", "http://localhost:1"},
                  {"Authorization", "Bearer window-token"}}).status, 200);

  const std::string command = "curl -s -X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer " +
                              token_ + "' --data '{\"tool_name\":\"Write\"}' http://127.0.0.1:" +
                              std::to_string(port_) + "/tool-approval";
  auto hook = std::async(std::launch::async, [command] {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  });
  ASSERT_TRUE(fixture_.emitter.wait_for(kToolApprovalRequestEvent, kParked + 1));
  for (const auto& event : fixture_.emitter.named(kToolApprovalRequestEvent)) {
    if (event.payload.find(R"("toolName":"Write")") == std::string::npos) continue;
    auto id = *json::parse(event.payload)->find("requestId")->as_string();
    EXPECT_TRUE(fixture_.services.broker->resolve_pending(id, {true, std::nullopt}));
  }
  EXPECT_EQ(hook.get(), kAllow);

  // A server that goes away ends its waits: an answer arriving later finds
  // nobody and touches nothing of the stopped loop.
  const auto first = fixture_.emitter.named(kToolApprovalRequestEvent).front();
  server_.reset();
  EXPECT_FALSE(fixture_.services.broker->resolve_pending(
      *json::parse(first.payload)->find("requestId")->as_string(), {true, std::nullopt}));
}

// Catches a request head counting as proof: local sockets that send heads
// without a token (whole calls kept alive, or heads whose body never comes)
// held every place, and a session's hook was refused for want of room.
TEST_F(ApprovalServerTest, TokenlessSocketsCannotCrowdOutAHook) {
  raise_open_file_limit();
  start();
  constexpr std::size_t kFlood = 1100;
  ASSERT_GT(kFlood, server_options_.max_connections);
  const std::string whole_call = hook_call("Bash", "not-a-session-token");
  const std::string head_only = "POST /tool-approval HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> flood;
  flood.reserve(kFlood);
  for (std::size_t i = 0; i < kFlood; ++i) {
    auto& socket = flood.emplace_back(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port_});
    boost::system::error_code ignored;
    boost::asio::write(socket, boost::asio::buffer(i % 2 == 0 ? whole_call : head_only), ignored);
  }

  TestHttpConnection hook(port_, 20);
  auto reply = hook.request(http::verb::post, "/tool-approval", R"({"tool_name":"Read"})", hook_headers());
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, kAllow);
}

// Catches a parked approval whose hook went away keeping its place until the
// question expires: the place is free at once, for a hook that hung up right
// after sending and for one that hung up while its question waited, and the
// questions stay answerable.
TEST_F(ApprovalServerTest, AParkedApprovalWhoseHookHangsUpFreesItsPlace) {
  fixture_.services.approval_wait = std::chrono::minutes(1);
  server_options_.max_connections = 3;
  server_options_.max_unauthenticated_connections = 1;
  start();
  std::vector<std::unique_ptr<TestHttpConnection>> parked;
  for (int i = 0; i < 3; ++i) {
    parked.push_back(std::make_unique<TestHttpConnection>(port_));
    parked.back()->send_raw(hook_call("Bash", token_));
  }
  parked[0].reset();  // likely gone before its question is even asked
  ASSERT_TRUE(fixture_.emitter.wait_for(kToolApprovalRequestEvent, 3));

  // A hook call answered on a connection that then keeps the place it found,
  // once the server noticed a hang-up.
  auto call_when_room = [&]() -> std::unique_ptr<TestHttpConnection> {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      auto hook = std::make_unique<TestHttpConnection>(port_);
      auto reply = hook->request(http::verb::post, "/tool-approval", R"({"tool_name":"Read"})", hook_headers());
      if (reply.status == 200 && reply.body == kAllow) return hook;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  };
  auto in_first_place = call_when_room();
  EXPECT_NE(in_first_place, nullptr);
  parked[1].reset();
  auto in_second_place = call_when_room();
  EXPECT_NE(in_second_place, nullptr);

  EXPECT_EQ(fixture_.services.broker->pending_count(), 3u);
  for (const auto& event : fixture_.emitter.named(kToolApprovalRequestEvent)) {
    auto id = *json::parse(event.payload)->find("requestId")->as_string();
    EXPECT_TRUE(fixture_.services.broker->resolve_pending(id, {true, std::nullopt}));
  }
  // The one hook still there gets its answer.
  EXPECT_EQ(parked[2]->read_reply().body, kAllow);
  EXPECT_TRUE(fixture_.emitter.named(kToolApprovalDismissEvent).empty());
}
}  // namespace
}  // namespace qz::approval_server
