#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "preview/dev_server_commands.hpp"
#include "preview/loopback_http.hpp"
#include "preview/preview_state.hpp"
#include "support/text_file.hpp"
#include "terminal/terminal_fixture.hpp"

namespace qz::preview {
namespace {

using namespace std::chrono_literals;

// A node dev server that binds after `delay` ms and announces its port
// unless told to stay silent.
constexpr const char* kNodeServer = R"(
const http = require('http');
const delay = Number(process.argv[2] || 0);
const silent = process.argv[3] === 'silent';
setTimeout(() => {
  const server = http.createServer((req, res) => { res.writeHead(200); res.end('ok'); });
  server.listen(0, '127.0.0.1', () => {
    if (!silent) console.log(`  \x1b[32m➜\x1b[39m  Local:   http://localhost:${server.address().port}/`);
  });
}, delay);
)";

// A python server that prints nothing of its port.
constexpr const char* kPythonServer = R"(
import http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
http.server.HTTPServer(("127.0.0.1", 0), Quiet).serve_forever()
)";

class DevServerTest : public terminal::testing::TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    auto& settings = preview_.detection_settings;
    settings.minimum_deadline = 3s;
    settings.hard_deadline = 6s;
    settings.after_last_output = 1s;
    settings.record_watch_interval = 50ms;
    settings.process_tree_interval = 100ms;
    settings.common_port_interval = 100ms;
    settings.probe_backoff = {20ms, 50ms, 100ms};
    settings.probe_time_limit = 1s;
    settings.common_ports = {};
    qz::testing::write_text_file(work_.path() / "server.js", kNodeServer);
    qz::testing::write_text_file(work_.path() / "server.py", kPythonServer);
  }
  void TearDown() override {
    (void)stop();
    TerminalTest::TearDown();
  }

  std::string project() const { return work_.path().string(); }
  Result<std::string, std::string> start(std::optional<std::string> command,
                                         std::optional<std::uint16_t> dev_port = std::nullopt) {
    return run(start_dev_server(app_, admission_, state_.live_sessions, pool_, preview_,
                                {.project_path = project(), .dev_command = std::move(command), .dev_port = dev_port}));
  }
  Result<void, std::string> stop() { return run(stop_dev_server(pool_, preview_, project())); }
  std::optional<DevServerInfo> status() { return run(dev_server_status(preview_, project())); }
  // The one dev-server-ready payload, once it came.
  std::optional<json::Value> ready(std::chrono::milliseconds limit = 10s) {
    if (!events_->wait_for("dev-server-ready ", limit)) return std::nullopt;
    auto payloads = events_->payloads_of("dev-server-ready");
    EXPECT_EQ(payloads.size(), 1U);
    auto parsed = json::parse(payloads.front());
    return parsed ? std::optional(std::move(*parsed)) : std::nullopt;
  }

  PreviewState preview_{std::nullopt};
};

TEST_F(DevServerTest, AnnouncedPortIsDetectedAndStopRemovesEverything) {
  auto id = start("node server.js 0");
  ASSERT_TRUE(id.has_value()) << id.error();
  auto payload = ready();
  ASSERT_TRUE(payload.has_value()) << ::testing::PrintToString(events_->snapshot());
  const auto port = payload->find("port")->as_u64().value();
  EXPECT_EQ(json::to_string(*payload), fmt::format(R"({{"port":{},"url":"http://localhost:{}","terminalId":"{}",)"
                                                   R"("projectPath":{}}})",
                                                   port, port, *id, json::encode_text(project())));
  auto record = status();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status, DevServerStatus::kDetected);
  EXPECT_EQ(record->port, port);
  EXPECT_EQ(record->synthetic_session_id, dev_server_session_id(project()));
  EXPECT_EQ(events_->count("\"stage\":\"probing\""), 1U);

  // A second start while it runs answers the same terminal and starts nothing.
  EXPECT_EQ(start("node server.js 0").value(), *id);
  EXPECT_EQ(listed(record->synthetic_session_id).size(), 1U);

  ASSERT_TRUE(stop().has_value());
  EXPECT_FALSE(status().has_value());
  EXPECT_TRUE(listed(record->synthetic_session_id).empty());
  EXPECT_TRUE(stop().has_value());  // nothing left to stop
}

// Nothing printed, no common port: the process tree names the listener.
TEST_F(DevServerTest, SilentListenerIsFoundInTheProcessTree) {
  ASSERT_TRUE(start("python3 server.py").has_value());
  auto payload = ready();
  ASSERT_TRUE(payload.has_value()) << ::testing::PrintToString(events_->snapshot());
  EXPECT_EQ(events_->count("\"stage\":\"lsof\""), 1U);
  EXPECT_EQ(events_->count("\"stage\":\"range\""), 0U);
}

// Another program already answers on a common port while the dev server is
// still starting: the dev server's own port wins, not the stranger's.
TEST_F(DevServerTest, CommonPortOfAnotherProgramDoesNotBeatTheDevServer) {
  testing::LoopbackHttp stranger;
  preview_.detection_settings.common_ports = {stranger.port()};
  ASSERT_TRUE(start("node server.js 800").has_value());
  auto payload = ready();
  ASSERT_TRUE(payload.has_value()) << ::testing::PrintToString(events_->snapshot());
  EXPECT_NE(payload->find("port")->as_u64().value(), stranger.port());
  EXPECT_GE(stranger.requests(), 1);
}

// With nothing else answering, the common port is taken at the minimum deadline.
TEST_F(DevServerTest, UnprovenCommonPortWinsAtTheMinimumDeadline) {
  testing::LoopbackHttp stranger;
  preview_.detection_settings.common_ports = {stranger.port()};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(start("sleep 100").has_value());
  auto payload = ready();
  ASSERT_TRUE(payload.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - started, preview_.detection_settings.minimum_deadline - 100ms);
  EXPECT_EQ(payload->find("port")->as_u64().value(), stranger.port());
}

TEST_F(DevServerTest, NothingAnsweringFailsAtTheDeadlineAndAStartAfterwardsIsFresh) {
  auto first = start("sleep 100");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(events_->wait_for("dev-server-error ", 10s).has_value());
  EXPECT_EQ(events_->payloads_of("dev-server-error").front(),
            fmt::format(R"({{"message":"Could not detect dev server port. Try entering the URL manually.",)"
                        R"("projectPath":{}}})",
                        json::encode_text(project())));
  EXPECT_EQ(status()->status, DevServerStatus::kFailed);
  EXPECT_EQ(events_->count("dev-server-ready"), 0U);

  // The failed record is stale: its terminal is stopped and a new one runs.
  auto second = start("sleep 100");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(status()->status, DevServerStatus::kScanning);
  EXPECT_EQ(listed(dev_server_session_id(project())), std::vector<std::string>{*second});
}

TEST_F(DevServerTest, StopDuringDetectionEmitsNothing) {
  ASSERT_TRUE(start("node server.js 1500").has_value());
  ASSERT_TRUE(stop().has_value());
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(events_->count("dev-server-ready"), 0U);
  EXPECT_EQ(events_->count("dev-server-error"), 0U);
}

// A dev command that ends because its port is taken: once its terminal has
// closed, the server already on that port is taken up.
TEST_F(DevServerTest, OccupiedPortIsReconnectedOnceTheTerminalCloses) {
  testing::LoopbackHttp running;
  preview_.detection_settings.common_ports = {running.port()};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(start(fmt::format("sh -c 'echo Port {} is already in use; exit 1'", running.port())).has_value());
  auto payload = ready();
  ASSERT_TRUE(payload.has_value()) << ::testing::PrintToString(events_->snapshot());
  EXPECT_EQ(payload->find("port")->as_u64().value(), running.port());
  // Well before the minimum deadline, at which any answering common port would do.
  EXPECT_LT(std::chrono::steady_clock::now() - started, preview_.detection_settings.minimum_deadline - 1s);
}

TEST_F(DevServerTest, ATemplatePortIsProbedFirst) {
  testing::LoopbackHttp server;
  ASSERT_TRUE(start("sleep 100", server.port()).has_value());
  auto payload = ready();
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ(payload->find("port")->as_u64().value(), server.port());
  EXPECT_EQ(events_->count(fmt::format("Probing template-configured port {}", server.port())), 1U);
}

}  // namespace
}  // namespace qz::preview
