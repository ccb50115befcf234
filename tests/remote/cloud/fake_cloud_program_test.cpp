// The stand-in cloud as a program: it writes its port once it listens, logs
// each request as one JSON line and ends when its standard input closes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/json/parse.hpp"
#include "support/bridge_test_client.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::testing {
namespace {

// The child's standard input is a pipe held by the test, which lets the test decide when the
// program ends.
TEST(FakeCloudProgram, ReportsItsPortAndLogsRequests) {
  ScopedTempDir dir;
  const std::string port_file = (dir.path() / "port").string();
  const std::string log_file = (dir.path() / "requests.jsonl").string();
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  // The child must not keep its own copy of the write end, or its input would stay open after the
  // test closes the other one.
  posix_spawn_file_actions_addclose(&actions, input[1]);
  std::string program = QZ_FAKE_CLOUD;
  std::vector<std::string> args{program, "--port-file", port_file, "--log-file", log_file};
  std::vector<char*> argv;
  // These pointers refer to the strings in args, so args must stay unchanged until the spawn; the
  // null entry ends the list.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The port file is the sign that the program listens. The wait gives up after ten seconds.
  while (!std::filesystem::exists(port_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int port = std::stoi(read_text_file(port_file));
  TestHttpConnection connection(static_cast<std::uint16_t>(port));
  auto reply = connection.request(boost::beast::http::verb::post, "/v1/auth/desktop/refresh",
                                  R"({"auth_protocol_version":1,"refresh_token":"unknown"})");
  EXPECT_EQ(reply.status, 401);

  ::close(input[1]);
  int status = 0;
  // This comes after the write end is closed, since waiting first would block both sides. It also
  // means the log is complete when read.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // One request was sent, so the whole log parses as a single JSON value.
  auto line = json::parse(read_text_file(log_file));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line->find("path")->as_string(), "/v1/auth/desktop/refresh");
  EXPECT_EQ(*line->find("body")->find("refresh_token")->as_string(), "unknown");
}

}  // namespace
}  // namespace qz::testing
