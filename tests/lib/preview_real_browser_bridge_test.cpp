// The live preview against this machine's Chromium behind the bridge of a
// running core, as the interface calls it (opt-in: QUILLARBOR_REAL_CHROMIUM,
// run by scripts/test-real-browser inside a network namespace of its own).

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "lib/app_process.hpp"
#include "platform/shell/chromium_page_engine.hpp"
#include "preview/loopback_http.hpp"

namespace qz::lib {
namespace {

using namespace std::chrono_literals;

// Drives a separately running core over its HTTP bridge, one POST per command, from starting a dev
// server to shutting the core down. The test process itself serves the page; the dev command only
// prints that page's address, and the core's status answer has to turn it into a URL. That URL
// opens the preview window, which is then focused, navigated, reloaded, captured and closed before
// the server is stopped. The order matters, since each step relies on the state the previous ones
// left in the core.
class RunningCore {
 public:
  explicit RunningCore(testing::AppSandbox& sandbox) : process_(sandbox, {}) {
    bridge_ = process_.wait_for_bridge(std::chrono::seconds(30));
  }
  [[nodiscard]] bool up() const { return bridge_.has_value(); }
  testing::AppProcess& process() { return process_; }

  // Dereferences `bridge_` without a check, so up() must have returned true first. Each call opens
  // its own connection and sends the bridge's bearer token; `args` must already be JSON text.
  qz::testing::HttpReply call(const std::string& command, const std::string& args) {
    qz::testing::TestHttpConnection connection(bridge_->port, 60);
    return connection.request(boost::beast::http::verb::post, "/ipc/" + command, args,
                              {{"Authorization", "Bearer " + bridge_->token}, {"Content-Type", "application/json"}});
  }

 private:
  testing::AppProcess process_;
  std::optional<testing::AppProcess::Bridge> bridge_;
};

// Returns the text as a quoted and escaped JSON string, so callers splice it into a request body
// without adding quotes of their own.
std::string json_text(const std::string& text) {
  std::string out;
  json::Writer writer(out);
  writer.string(text);
  return out;
}

// A dev server started, found on its port and opened in a preview window, the
// window closed and the server stopped, the core alive through all of it and
// ending cleanly.
TEST(ChromiumPreviewBridge, DevServerAndWindowThroughTheBridgeOfARunningCore) {
  const char* opted_in = std::getenv("QUILLARBOR_REAL_CHROMIUM");
  // An empty value counts as unset. The skip leaves the test before any process or directory is
  // created.
  if (opted_in == nullptr || *opted_in == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CHROMIUM is not set";
  if (!qz::shell::find_chromium("/usr/local/bin:/usr/bin:/bin")) GTEST_SKIP() << "chromium is not installed";
  // Declared before the core, so it is destroyed after it: the page can still be served for as
  // long as the core and its browser run.
  qz::preview::testing::LoopbackHttp page(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
      "<!doctype html><title>app</title><body>app</body>");
  testing::AppSandbox sandbox;
  const auto project = sandbox.root() / "app";
  std::filesystem::create_directories(project);
  RunningCore core(sandbox);
  ASSERT_TRUE(core.up());
  const std::string where = json_text(project.string());

  // The dev command announces the page's address the way a dev server does, and stays.
  const std::string address = "http://127.0.0.1:" + std::to_string(page.port()) + "/";
  // `exec` replaces the shell with sleep, so no extra shell is left between the core and the
  // process it has to stop. The quotes around the address are escaped later by json_text.
  const std::string dev_command = "sh -c 'echo \"Local: " + address + "\"; exec sleep 300'";
  auto started = core.call("start_dev_server", R"({"projectPath":)" + where + R"(,"devCommand":)" +
                                                   json_text(dev_command) + R"(,"devPort":null})");
  ASSERT_EQ(started.status, 200) << started.body << core.process().stderr_text();
  auto terminal = json::parse(started.body);
  ASSERT_TRUE(terminal.has_value() && terminal->as_string() != nullptr) << started.body;

  std::string url;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The URL is null or absent until the core has found the server, so the status is polled every
  // 100 ms. After 30 seconds the loop ends with `url` still empty, which the assertion below
  // reports.
  while (url.empty() && std::chrono::steady_clock::now() < deadline) {
    auto status = core.call("get_dev_server_status", R"({"projectPath":)" + where + "}");
    ASSERT_EQ(status.status, 200) << status.body;
    auto record = json::parse(status.body);
    ASSERT_TRUE(record.has_value() && record->is_object()) << status.body;
    EXPECT_EQ(*record->find("terminalId")->as_string(), *terminal->as_string());
    const auto* port = record->find("port");
    if (const auto* found = record->find("url"); found != nullptr && found->as_string() != nullptr) {
      // A URL alone is not enough: the port beside it must be the one the page listens on.
      ASSERT_TRUE(port != nullptr && port->as_u64() == page.port()) << status.body;
      url = *found->as_string();
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_FALSE(url.empty()) << "the dev server's port was not found";

  auto opened = core.call("open_preview_window", R"({"url":)" + json_text(url) +
                                                     R"(,"projectName":"app","projectPath":)" + where +
                                                     R"(,"width":800,"height":600})");
  ASSERT_EQ(opened.status, 200) << opened.body << core.process().stderr_text();
  EXPECT_EQ(opened.body, "null");
  auto focused = core.call("focus_preview_window", "{}");
  EXPECT_EQ(focused.status, 200) << focused.body;
  EXPECT_EQ(focused.body, "true");

  // The open window is driven: another address on the same server, a reload,
  // and a screenshot the core writes as a PNG file and answers by its path.
  auto navigated = core.call("navigate_preview", R"({"url":)" + json_text(url + "/next") + "}");
  EXPECT_EQ(navigated.status, 200) << navigated.body;
  EXPECT_EQ(navigated.body, "null");
  auto refreshed = core.call("refresh_preview", "{}");
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(refreshed.body, "null");
  auto shot = core.call("capture_preview_screenshot", "{}");
  ASSERT_EQ(shot.status, 200) << shot.body << core.process().stderr_text();
  auto shot_path = json::parse(shot.body);
  ASSERT_TRUE(shot_path.has_value() && shot_path->as_string() != nullptr) << shot.body;
  std::ifstream png(*shot_path->as_string(), std::ios::binary);
  // Starts as eight zero bytes, so a missing or unreadable file fails the comparison below. The
  // explicit length there keeps all eight bytes of the PNG signature.
  std::string signature(8, '\0');
  png.read(signature.data(), 8);
  EXPECT_EQ(signature, std::string("\x89PNG\r\n\x1a\n", 8)) << *shot_path->as_string();

  auto closed = core.call("close_preview_window", "{}");
  EXPECT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.body, "null");

  auto stopped = core.call("stop_dev_server", R"({"projectPath":)" + where + "}");
  EXPECT_EQ(stopped.status, 200) << stopped.body;
  auto gone = core.call("get_dev_server_status", R"({"projectPath":)" + where + "}");
  // A running server answered with an object; once stopped, the same query must give JSON null.
  EXPECT_EQ(gone.body, "null");

  // The core must handle SIGTERM and exit with 0 within 30 seconds; otherwise its stderr is
  // printed.
  core.process().send_signal(SIGTERM);
  EXPECT_EQ(core.process().wait(std::chrono::seconds(30)), 0) << core.process().stderr_text();
}

}  // namespace
}  // namespace qz::lib
