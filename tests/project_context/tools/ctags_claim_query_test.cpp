// A tag file a real ctags wrote, on the path an agent's query takes: the
// session's lease indexes the project, an incremental job over another file
// runs, and a lookup that names the tagged file is answered over loopback
// with that file's symbol claim, cited under its path.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/manager_operations.hpp"
#include "project_context/manager_prompt_engine.hpp"
#include "project_context/refresh_triggers.hpp"
#include "project_context/session_leases.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "project_context/tools/context_tool_calls.hpp"
#include "support/block_on.hpp"
#include "support/bridge_test_client.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::HasSubstr;
namespace http = boost::beast::http;

constexpr auto kWait = std::chrono::seconds(30);

// The faults: an incremental job replaced the syntax source's whole output
// by the job's one file (deleting every other file's claim and symbol
// nodes), and the claim's evidence carried the tag file's hash under the
// source file's path, so a lookup naming that file dropped it as stale.
TEST(CtagsClaimQuery, AClaimSurvivesAJobOnAnotherFileAndIsCitedByALookupNamingItsFile) {
  testing::GitRepo repo;
  repo.write("src/special.rs", "pub fn special_widget() -> u32 {\n    7\n}\n");
  repo.write("src/other.rs", "pub fn unrelated() {}\n");
  const std::string command = "cd " + testing::shell_quote(repo.path().string()) +
                              " && ctags --sort=yes -f tags src/special.rs >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no ctags";
  repo.git("add -A");
  repo.git("commit -q -m tagged");

  const auto runtime = rt::Runtime::start(2);
  testing::ScopedTempDir stores;
  settings::ProjectContextConfig config;
  config.enabled = true;
  auto manager = std::make_shared<ContextManager>(ContextManagerOptions{
      .store_root = stores.path(), .config_override = config, .task_executor = runtime->executor()});
  auto engine = std::make_shared<ManagerPromptContextEngine>(manager);
  auto bridge = std::make_shared<ContextBridgeSlot>();
  const auto listening = testing::block_on(
      runtime->executor(), start_context_bridge_listener(*bridge, 0, context_tool_call_handler(engine)));
  ASSERT_TRUE(listening.has_value()) << listening.error().display();

  const std::string project = repo.path().string();
  const SessionContextSetup setup = testing::block_on(
      runtime->executor(), acquire_session_context_lease(manager, {.session_id = "s1",
                                                                   .project_path = project,
                                                                   .agent_id = "claude_code",
                                                                   .bridge = bridge}));
  ASSERT_EQ(setup.servers.size(), 1U);
  const auto status = [&] {
    return testing::block_on(runtime->executor(), read_context_status(manager, project, std::nullopt));
  };
  const auto syntax_run_at = [](const ProjectContextStatus& read) {
    for (const auto& source : read.sources) {
      if (source.id == "syntax") return source.last_run_at.value_or("");
    }
    return std::string();
  };
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (status().state != IndexState::kReady && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto built = status();
  ASSERT_EQ(built.state, IndexState::kReady);
  const std::string first_run = syntax_run_at(built);
  ASSERT_FALSE(first_run.empty());

  // One changed tracked file, as the watcher hands it over.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  repo.write("src/other.rs", "pub fn unrelated() {}\npub fn added() {}\n");
  ASSERT_TRUE(enqueue_file_changes(*manager, built.workspace_key, 1, {"src/other.rs"}));
  const auto job_by = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < job_by) {
    const auto read = status();
    if (read.state == IndexState::kReady && syntax_run_at(read) != first_run) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(syntax_run_at(status()), first_run) << "the incremental job did not run";

  const std::string& url = setup.servers.front().url;
  const std::size_t path_at = url.find("/pc-mcp/");
  ASSERT_NE(path_at, std::string::npos) << url;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
  const auto query = [&] {
    const auto reply = testing::TestHttpConnection(port).request(
        http::verb::post, url.substr(path_at),
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quillarbor_project_context_query",)"
        R"("arguments":{"phase":"lookup","task":"where is special_widget defined in src/special.rs",)"
        R"("predictedPaths":["src/special.rs"],"predictedSymbols":["special_widget"]}}})");
    auto parsed = json::parse(reply.body);
    EXPECT_TRUE(parsed.has_value()) << reply.body;
    const json::Value* result = parsed ? parsed->find("result") : nullptr;
    return result != nullptr ? *result->find("structuredContent") : json::Value();
  };
  // A compilation has 150 ms; on a loaded machine one may run out of time,
  // so the query is asked again while that is the reason.
  json::Value answer;
  const auto out_of_time = [&] {
    const json::Value* reason = answer.find("reason");
    return reason != nullptr && reason->is_string() &&
           (*reason->as_string() == "deadline" || *reason->as_string() == "timeout");
  };
  const auto compiled_by = std::chrono::steady_clock::now() + kWait;
  do {
    answer = query();
    ASSERT_NE(answer.find("status"), nullptr);
  } while (out_of_time() && std::chrono::steady_clock::now() < compiled_by);
  ASSERT_EQ(*answer.find("status")->as_string(), "compiled") << json::to_string(answer);
  const std::string packet = *answer.find("packet")->as_string();
  // The packet escapes the apostrophe of "project's".
  EXPECT_THAT(packet, HasSubstr("`src/special.rs` defines 1 symbol(s) according to the project&#39;s ctags "
                                "artifact: special_widget."));
  bool cited = false;
  for (const auto& citation : *answer.find("citations")->as_array()) {
    const json::Value* path = citation.find("path");
    cited = cited || (path != nullptr && path->is_string() && *path->as_string() == "src/special.rs");
  }
  EXPECT_TRUE(cited) << packet;

  EXPECT_TRUE(testing::block_on(runtime->executor(), release_session_context(manager, "s1")));
  testing::block_on(runtime->executor(), shutdown_context_bridge(*bridge));
  // Detached jobs hold the manager until they end; let them end first.
  const auto ended_by = std::chrono::steady_clock::now() + kWait;
  while (manager.use_count() > 2 && std::chrono::steady_clock::now() < ended_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace
}  // namespace qz::project_context
