// The opt-in tier against the real Codex CLI (scripts/test-real-clis runs it
// inside a network namespace with only loopback): the app-server answers
// "initialize", "model/list" and "thread/start" (the script points the CLI at a
// model provider on loopback) over our client, and takes the project-context
// server from the thread's configuration. Skipped unless
// QUILLARBOR_REAL_CODEX names the CLI.

#include <gmock/gmock.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "agents/codex/codex_io_tasks.hpp"
#include "agents/codex/codex_overrides.hpp"
#include "agents/codex/codex_thread.hpp"
#include "agents/codex/codex_turn.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_npm_registry.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/process/session_tree.hpp"
#include "support/block_on.hpp"
#include "support/text_file.hpp"

namespace qz::agents::codex {
namespace {

// The app-server started with `args` after the program, connected to our
// client and initialized.
class RealAppServer {
 public:
  RealAppServer(const char* cli, const std::vector<std::string>& args) {
    process::ContainedSpawnOptions options{.argv = {cli}, .stdin_mode = process::StdioMode::kPipe};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto held = process::spawn_held(options);
    if (!held) throw std::runtime_error(held.error().display());
    auto stdin_fd = held->take_stdin();
    auto stdout_fd = held->take_stdout();
    auto stderr_fd = held->take_stderr();
    leader_ = held->pid();
    auto child = std::move(*held).release();
    if (!child) throw std::runtime_error(child.error().display());
    child_.emplace(std::move(*child));

    auto [sender, receiver] = agents::make_stdin_line_channel();
    client_ = rpc::RpcClient::create(std::move(sender), nullptr, nullptr);
    start_pump(write_codex_stdin("real", nullptr, std::move(stdin_fd), std::move(receiver)));
    start_pump(read_codex_stdout("real", nullptr, std::move(stdout_fd), client_));
    start_pump(read_codex_stderr("real", nullptr, std::move(stderr_fd), agents::make_stderr_tail()));
  }
  ~RealAppServer() {
    // The npm launcher runs the CLI as its own child: end the whole session
    // so that every holder of the pipes goes.
    (void)process::signal_session(leader_, SIGKILL);
    (void)child_->wait_blocking();
    client_.reset();
    for (auto& pump : pumps_) pump.wait();
    runtime_->shutdown();
  }

  void initialize() {
    json::Object client_info{{"name", "quillarbor"}, {"title", "Quillarbor"}, {"version", "1.35.0"}};
    json::Object params{
        {"clientInfo", std::move(client_info)},
        {"capabilities", json::Object{{"experimentalApi", true}, {"optOutNotificationMethods", json::Array{}}}}};
    auto initialized = request("initialize", std::move(params));
    ASSERT_TRUE(initialized.has_value()) << "initialize timed out";
    ASSERT_TRUE(initialized->has_value()) << rpc::display_text(initialized->error());
    ASSERT_TRUE(client_->notify("initialized", json::Object{}).has_value());
  }
  std::optional<Result<json::Value, RpcRequestError>> request(const char* method, json::Value params) {
    return qz::testing::block_on(runtime_->executor(),
                                 request_within(client_, method, std::move(params), std::chrono::seconds(15)));
  }
  Result<std::optional<std::string>, AgentError> start_thread(json::Value params) {
    return qz::testing::block_on(runtime_->executor(), start_codex_thread("real", std::move(params), client_));
  }

 private:
  void start_pump(boost::asio::awaitable<void> pump) {
    auto ended = std::make_shared<std::promise<void>>();
    pumps_.push_back(ended->get_future());
    boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()), std::move(pump),
                          [ended](std::exception_ptr) { ended->set_value(); });
  }

  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(1);
  pid_t leader_ = 0;
  std::optional<process::ChildProcess> child_;
  std::shared_ptr<rpc::RpcClient> client_;
  std::vector<std::future<void>> pumps_;
};

json::Value offline_thread_params() {
  return build_thread_start_params(
      {std::filesystem::current_path().string(), std::nullopt, std::nullopt},
      {settings::CodexSandboxMode::kWorkspaceWrite, settings::CodexApprovalPolicy::kOnRequest, false});
}

TEST(RealCodexCliTest, InitializeAndModelList) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CODEX");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CODEX is not set";
  RealAppServer server(cli, {"app-server", "--listen", "stdio://"});
  ASSERT_NO_FATAL_FAILURE(server.initialize());
  auto models = server.request("model/list", json::Object{});
  ASSERT_TRUE(models.has_value()) << "model/list timed out";
  // Signed out and offline, the CLI may refuse the list; it must answer.
  if (models->has_value()) {
    EXPECT_NE((*models)->find("data"), nullptr);
  } else {
    EXPECT_TRUE(std::holds_alternative<rpc_request_error::Rpc>(models->error())) << rpc::display_text(models->error());
  }

  // A thread starts offline and its id comes back in the reply.
  auto thread = server.start_thread(offline_thread_params());
  ASSERT_TRUE(thread.has_value()) << thread.error().display();
  EXPECT_TRUE(thread->has_value());
}

// The app-server started with the core's own command line takes the
// project-context server from thread/start's configuration: it calls the
// capability URL, which no process's command line holds.
TEST(RealCodexCliTest, TheThreadConfigurationCarriesTheProjectContextServer) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CODEX");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CODEX is not set";
  qz::testing::FakeRegistry bridge(404, "");
  constexpr std::string_view kCapability = "Zq7cRealCliCapability0x9f";
  const std::string url = bridge.url() + "/pc-mcp/" + std::string(kCapability);
  ASSERT_TRUE(validate_internal_mcp_descriptor({std::string(kProjectContextServerName), url}).has_value());

  RealAppServer server(cli, build_codex_app_server_args({.settings_loaded = true, .cli_version = "0.177.3"}));
  ASSERT_NO_FATAL_FAILURE(server.initialize());
  auto params = offline_thread_params();
  add_config_overrides_param(params, build_codex_internal_mcp_config({{std::string(kProjectContextServerName), url}}));
  auto thread = server.start_thread(std::move(params));
  ASSERT_TRUE(thread.has_value()) << thread.error().display();
  ASSERT_TRUE(thread->has_value());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (bridge.requests() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(bridge.requests(), 0) << "the app-server never called the project-context server";
  EXPECT_EQ(bridge.last_path(), "/pc-mcp/" + std::string(kCapability));
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string cmdline = qz::testing::read_text_file(entry.path() / "cmdline");
    EXPECT_EQ(cmdline.find(kCapability), std::string::npos) << entry.path() << ": " << cmdline;
  }
}

}  // namespace
}  // namespace qz::agents::codex
