// The opt-in tier against the real Codex CLI (scripts/test-real-clis runs it
// inside a network namespace with only loopback): the app-server answers
// "initialize", "model/list" and "thread/start" (the script points the CLI at a
// model provider on loopback) over our client. Skipped unless
// QUILLARBOR_REAL_CODEX names the CLI.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "agents/codex/codex_io_tasks.hpp"
#include "agents/codex/codex_thread.hpp"
#include "agents/codex/codex_turn.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/process/session_tree.hpp"
#include "support/block_on.hpp"

namespace qz::agents::codex {
namespace {

TEST(RealCodexCliTest, InitializeAndModelList) {
  const char* cli = std::getenv("QUILLARBOR_REAL_CODEX");
  if (cli == nullptr || *cli == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CODEX is not set";
  process::ContainedSpawnOptions options{.argv = {cli, "app-server", "--listen", "stdio://"},
                                         .stdin_mode = process::StdioMode::kPipe};
  auto held = process::spawn_held(options);
  ASSERT_TRUE(held.has_value()) << held.error().display();
  auto stdin_fd = held->take_stdin();
  auto stdout_fd = std::make_shared<fs::UniqueFd>(held->take_stdout());
  auto stderr_fd = std::make_shared<fs::UniqueFd>(held->take_stderr());
  const pid_t leader = held->pid();
  auto child = std::move(*held).release();
  ASSERT_TRUE(child.has_value()) << child.error().display();

  auto [sender, receiver] = claude_code::make_stdin_line_channel();
  auto client = rpc::RpcClient::create(std::move(sender), nullptr, nullptr);
  std::thread writer(codex_stdin_writer, std::string("real"), nullptr, std::move(stdin_fd), std::move(receiver));
  std::thread reader([stdout_fd, client] { codex_stdout_reader("real", nullptr, stdout_fd->get(), client); });
  auto tail = claude_code::make_stderr_tail();
  std::thread errors([stderr_fd, tail] { codex_stderr_reader("real", nullptr, stderr_fd->get(), tail); });

  auto runtime = rt::Runtime::start(1);
  json::Object client_info{{"name", "quillarbor"}, {"title", "Quillarbor"}, {"version", "1.35.0"}};
  json::Object params{{"clientInfo", std::move(client_info)},
                      {"capabilities", json::Object{{"experimentalApi", true}, {"optOutNotificationMethods", json::Array{}}}}};
  auto initialized = qz::testing::block_on(
      runtime->executor(), request_within(client, "initialize", std::move(params), std::chrono::seconds(15)));
  ASSERT_TRUE(initialized.has_value()) << "initialize timed out";
  ASSERT_TRUE(initialized->has_value()) << rpc::display_text(initialized->error());
  ASSERT_TRUE(client->notify("initialized", json::Object{}).has_value());
  auto models = qz::testing::block_on(runtime->executor(),
                                      request_within(client, "model/list", json::Object{}, std::chrono::seconds(15)));
  ASSERT_TRUE(models.has_value()) << "model/list timed out";
  // Signed out and offline, the CLI may refuse the list; it must answer.
  if (models->has_value()) {
    EXPECT_NE((*models)->find("data"), nullptr);
  } else {
    EXPECT_TRUE(std::holds_alternative<rpc_request_error::Rpc>(models->error())) << rpc::display_text(models->error());
  }

  // A thread starts offline and its id comes back in the reply.
  auto thread_params = build_thread_start_params(
      {std::filesystem::current_path().string(), std::nullopt, std::nullopt},
      {settings::CodexSandboxMode::kWorkspaceWrite, settings::CodexApprovalPolicy::kOnRequest, false});
  auto thread = qz::testing::block_on(runtime->executor(), start_codex_thread("real", std::move(thread_params), client));
  ASSERT_TRUE(thread.has_value()) << thread.error().display();
  EXPECT_TRUE(thread->has_value());

  // The npm launcher runs the CLI as its own child: end the whole session so
  // that every holder of the pipes goes.
  (void)process::signal_session(leader, SIGKILL);
  (void)child->wait_blocking();
  client.reset();
  writer.join();
  reader.join();
  errors.join();
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::agents::codex
