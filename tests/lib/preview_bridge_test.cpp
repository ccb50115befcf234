// The live preview through the shell bridge, as the interface drives it: a
// dev server started on a project, a preview window opened on the address it
// serves, closed, the server stopped, and the same again in the same core;
// an address that may not be previewed is refused as an answer.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/bridge_call_fixture.hpp"
#include "preview/fake_page_engine.hpp"
#include "preview/preview_state.hpp"
#include "support/block_on.hpp"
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

}  // namespace
}  // namespace qz::lib::preview_bridge_test
