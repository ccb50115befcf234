// The live preview through the shell bridge, as the interface drives it: a
// dev server started on a project, a preview window opened on the address it
// serves, closed, the server stopped, and the same again in the same core;
// an address that may not be previewed is refused as an answer; the page's
// bridge is handed the approval server's port and the window's callback
// token, and a post with them reaches the preview routes.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "agents/approval/approval_broker.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "lib/product_subsystems.hpp"
#include "preview/console_bridge_script.hpp"
#include "preview/fake_page_engine.hpp"
#include "preview/preview_state.hpp"
#include "support/block_on.hpp"
#include "support/eventually.hpp"
#include "support/scoped_temp_dir.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::lib::preview_bridge_test {
namespace {

using namespace std::chrono_literals;

std::string quoted(const std::string& text) {
  std::string out;
  json::write_escaped_string(out, text);
  return out;
}

std::string text_of(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->as_string() != nullptr ? *member->as_string() : std::string();
}

// A dev command that serves the project folder on a free loopback port and
// announces its address.
constexpr const char* kServeOnLoopback = "python3 -m http.server 0 --bind 127.0.0.1";

class PreviewBridgeTest : public qz::testing::MainDatabaseBridgeFixture {
 protected:
  void SetUp() override {
    MainDatabaseBridgeFixture::SetUp();
    // The pages open in the test engine, never in a browser of the machine.
    preview_->page_engine = engine_;
    // Only the port the dev server announces counts, not a program of the machine on a common one.
    preview_->detection_settings.common_ports = {};
    app_.state().manage(preview_);
    app_.state().manage(terminals_);
    app_.state().manage(
        std::make_shared<worktree::WorkspaceWriteGate>(*state_->database, state_->worktree_lifecycle_gate));
  }
  void TearDown() override {
    (void)qz::testing::block_on(runtime_->executor(), terminal::shutdown_all_terminals(*terminals_));
    MainDatabaseBridgeFixture::TearDown();
  }

  [[nodiscard]] std::string at_project() const { return R"({"projectPath":)" + quoted(project_.path().string()); }

  // The core still answers a plain read after the call before it.
  void expect_core_answers() {
    auto logs = call("get_preview_console_logs", "{}");
    EXPECT_EQ(logs.status, 200) << logs.body;
  }

  // The dev server's record once its port is known (the detection runs after the start has answered).
  json::Value detected_record() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    json::Value record;
    while (std::chrono::steady_clock::now() < deadline) {
      auto status = call("get_dev_server_status", at_project() + "}");
      EXPECT_EQ(status.status, 200) << status.body;
      auto parsed = json::parse(status.body);
      if (parsed.has_value()) record = std::move(*parsed);
      if (text_of(record, "status") != "scanning") break;
      std::this_thread::sleep_for(50ms);
    }
    return record;
  }

  qz::testing::ScopedTempDir project_;
  qz::testing::ScopedEnv data_env_{"QUILLARBOR_APP_DATA_DIR", (root_.path() / "data").string()};
  qz::testing::ScopedEnv home_env_{"QUILLARBOR_HOME", (root_.path() / "home").string()};
  std::shared_ptr<preview::testing::FakePageEngine> engine_ = std::make_shared<preview::testing::FakePageEngine>();
  std::shared_ptr<preview::PreviewState> preview_ =
      std::make_shared<preview::PreviewState>(root_.path() / ".quillarbor");
  std::shared_ptr<terminal::TerminalPool> terminals_ = std::make_shared<terminal::TerminalPool>();
};

// Both commands took a request built inside their co_await; the first valid
// call of either once ended the whole core. Each round must answer, and the
// core must live on to the next.
TEST_F(PreviewBridgeTest, DevServerAndPreviewWindowRoundsInOneCore) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto started = call("start_dev_server", at_project() + R"(,"devCommand":)" + quoted(kServeOnLoopback) + "}");
    ASSERT_EQ(started.status, 200) << started.body;
    auto terminal_id = json::parse(started.body);
    ASSERT_TRUE(terminal_id.has_value() && terminal_id->as_string() != nullptr) << started.body;
    EXPECT_EQ(terminal_id->as_string()->size(), 36U) << started.body;
    expect_core_answers();

    const json::Value record = detected_record();
    ASSERT_EQ(text_of(record, "status"), "detected") << json::to_string(record);
    EXPECT_EQ(text_of(record, "terminalId"), *terminal_id->as_string());
    const auto port = record.find("port") != nullptr ? record.find("port")->as_u64() : std::nullopt;
    ASSERT_TRUE(port.has_value()) << json::to_string(record);
    const std::string url = text_of(record, "url");
    EXPECT_EQ(url, "http://localhost:" + std::to_string(*port));

    const std::size_t pages_before = engine_->opened();
    auto opened = call("open_preview_window", R"({"url":)" + quoted(url) + R"(,"projectName":"app","projectPath":)" +
                                                  quoted(project_.path().string()) + R"(,"width":1280})");
    ASSERT_EQ(opened.status, 200) << opened.body;
    EXPECT_EQ(opened.body, "null");
    ASSERT_EQ(engine_->opened(), pages_before + 1);
    EXPECT_EQ(engine_->last()->options().url, url);
    EXPECT_EQ(engine_->last()->options().width, 1280);
    ASSERT_NE(app_.get_window("preview"), nullptr);
    EXPECT_EQ(app_.get_window("preview")->title(), "Quillarbor Preview \u2014 app");
    expect_core_answers();

    auto closed = call("close_preview_window", "{}");
    ASSERT_EQ(closed.status, 200) << closed.body;
    EXPECT_EQ(closed.body, "null");
    EXPECT_TRUE(engine_->last()->closed());
    EXPECT_EQ(app_.get_window("preview"), nullptr);
    expect_core_answers();

    auto stopped = call("stop_dev_server", at_project() + "}");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_EQ(stopped.body, "null");
    auto after = call("get_dev_server_status", at_project() + "}");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, "null");
    expect_core_answers();
  }
}

// An address other than http(s) is refused as an answer: no page, no window.
TEST_F(PreviewBridgeTest, RefusedAddressIsAnAnswer) {
  auto refused = call("open_preview_window", R"({"url":"ftp://x/","projectName":"app","projectPath":)" +
                                                 quoted(project_.path().string()) + "}");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, R"("Only http and https addresses can be previewed: ftp://x/")");
  EXPECT_EQ(engine_->opened(), 0U);
  EXPECT_EQ(app_.get_window("preview"), nullptr);
  expect_core_answers();
}

// What the page of the last opened window was handed: the port line's port
// and the token line's token, read from its injected text as the page runs it.
struct HandedToPage {
  std::optional<std::uint16_t> port;
  std::string token;
};
HandedToPage handed_to_page(const std::string& injected) {
  HandedToPage handed;
  constexpr std::string_view kPort = "window.__QZ_CALLBACK_PORT = ";
  constexpr std::string_view kToken = "\nwindow.__QZ_CALLBACK_TOKEN = ";
  if (!injected.starts_with(kPort)) return handed;
  const auto port_end = injected.find(";\n");
  handed.port = static_cast<std::uint16_t>(std::stoi(injected.substr(kPort.size(), port_end - kPort.size())));
  const auto token_at = injected.find(kToken);
  if (token_at != port_end + 1) return handed;
  const auto token_end = injected.find(";\n", token_at + kToken.size());
  auto token = json::parse(injected.substr(token_at + kToken.size(), token_end - token_at - kToken.size()));
  if (token.has_value() && token->as_string() != nullptr) handed.token = *token->as_string();
  return handed;
}

// Before the approval server listens a window's page gets the bridge alone;
// once it listens, the port line comes first, exactly, and the page's post
// with the window's token is taken by the preview routes while one without
// it, from a page that is not local, or with a replaced window's token is
// refused.
TEST_F(PreviewBridgeTest, PageIsHandedThePortAndTokenItsCallbacksNeed) {
  state_->approval_broker = std::make_shared<agents::ApprovalBroker>();
  app_.state().manage(state_->approval_broker);
  app_.state().manage(state_->review_events);
  const std::string open_args = R"({"url":"http://localhost:5173/","projectName":"app","projectPath":)" +
                                quoted(project_.path().string()) + "}";

  ASSERT_EQ(call("open_preview_window", open_args).status, 200);
  EXPECT_EQ(engine_->last()->options().init_script, preview::console_bridge_script());

  for (const auto& subsystem : product_subsystems()) {
    for (const auto& step : subsystem.setup) {
      if (step.name == "start_approval_server") step.run({app_, runtime_->executor()});
    }
  }
  ASSERT_TRUE(qz::testing::eventually([&] { return state_->approval_broker->approval_port().has_value(); }));
  const std::uint16_t port = *state_->approval_broker->approval_port();

  ASSERT_EQ(call("open_preview_window", open_args).status, 200);
  const std::string injected = engine_->last()->options().init_script;
  const std::string port_line = "window.__QZ_CALLBACK_PORT = " + std::to_string(port) + ";\n";
  ASSERT_TRUE(injected.starts_with(port_line)) << injected.substr(0, 120);
  EXPECT_TRUE(injected.ends_with(preview::console_bridge_script()));
  const HandedToPage first = handed_to_page(injected);
  ASSERT_EQ(first.port, port);
  ASSERT_EQ(first.token.size(), 32U);

  auto post = [&](const std::string& path, const std::string& body, const std::string& origin,
                  const std::string& token) {
    std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}, {"Origin", origin}};
    if (!token.empty()) headers["Authorization"] = "Bearer " + token;
    qz::testing::TestHttpConnection connection(port);
    return connection.request(boost::beast::http::verb::post, path, body, headers);
  };
  const std::string page = "http://localhost:5173";
  struct Case {
    const char* name;
    std::string path, body, origin, token;
    int status;
    std::string answer;
  };
  const Case handed[] = {
      {"screenshot with the page's token", "/screenshot", "", page, first.token, 200, ""},
      {"console lines with the page's token", "/console-to-chat", R"({"logs":"[ERROR] boom"})", page, first.token,
       200, ""},
      {"no token", "/screenshot", "", page, "", 403, "Preview token required\n"},
      {"another token", "/console-to-chat", R"({"logs":"x"})", page, std::string(32, '0'), 403,
       "Preview token required\n"},
      {"a page that is not local", "/screenshot", "", "http://192.168.1.20:5173", first.token, 403,
       "Origin not allowed\n"},
  };
  for (const auto& c : handed) {
    SCOPED_TRACE(c.name);
    auto reply = post(c.path, c.body, c.origin, c.token);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.body, c.answer);
    EXPECT_EQ(reply.header("access-control-allow-origin"), c.status == 200 ? page : "");
  }

  // A new window's page gets a token of its own; the replaced one's stops working.
  ASSERT_EQ(call("open_preview_window", open_args).status, 200);
  const HandedToPage second = handed_to_page(engine_->last()->options().init_script);
  ASSERT_EQ(second.port, port);
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(post("/screenshot", "", page, first.token).status, 403);
  EXPECT_EQ(post("/screenshot", "", page, second.token).status, 200);
  auto closed = post("/close", "", page, second.token);
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(app_.get_window("preview"), nullptr);
  EXPECT_EQ(post("/screenshot", "", page, second.token).status, 403);
}

}  // namespace
}  // namespace qz::lib::preview_bridge_test
