// A code index an indexer left in a repository, on the path an agent's
// query takes: the session's lease indexes the project and issues its tool
// URL, the query tool is called there over loopback, and the packet it
// answers cites the per-file symbol claims read from the index.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/evidence/evidence_test_support.hpp"
#include "project_context/manager_operations.hpp"
#include "project_context/manager_prompt_engine.hpp"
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

// Bounds every wait in the test separately, since each loop computes its own deadline from it.
// Running out does not fail by itself: the loop just ends, and the assertion after it, where there
// is one, reports the state that was reached.
constexpr auto kWait = std::chrono::seconds(30);

TEST(SemanticIndexQuery, AQueryCitesTheSymbolsTheIndexFilesUnderEachDocument) {
  const auto runtime = rt::Runtime::start(2);
  testing::GitRepo repo;
  evidence_testing::copy_lsif_fixture_project(repo.path());
  // A fatal check, so a missing fixture is not mistaken later for an index that never becomes
  // ready or a query that finds nothing.
  ASSERT_TRUE(std::filesystem::exists(repo.path() / "dump.lsif")) << "no fixture (QZ_SOURCE_DIR unset?)";
  repo.git("add -A");
  repo.git("commit -q -m indexed");
  testing::ScopedTempDir stores;
  settings::ProjectContextConfig config;
  config.enabled = true;
  auto manager = std::make_shared<ContextManager>(ContextManagerOptions{
      .store_root = stores.path(), .config_override = config, .task_executor = runtime->executor()});
  auto engine = std::make_shared<ManagerPromptContextEngine>(manager);
  auto bridge = std::make_shared<ContextBridgeSlot>();
  // Port 0 leaves the choice of a free port to the system, so the real one is read from the
  // lease's URL further down. The listener starts before the lease is taken because the lease is
  // handed this bridge and answers with a URL on it.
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
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  const auto state = [&] {
    return testing::block_on(runtime->executor(), read_context_status(manager, project, std::nullopt)).state;
  };
  while (state() != IndexState::kReady && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The status is read afresh, so a loop that ended on its deadline fails here instead of letting
  // queries run against an unfinished index.
  ASSERT_EQ(state(), IndexState::kReady);

  const std::string& url = setup.servers.front().url;
  const std::size_t path_at = url.find("/pc-mcp/");
  ASSERT_NE(path_at, std::string::npos) << url;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
  // Splices the arguments into the request as raw JSON, so they must be the text of one complete
  // object. A reply that does not parse or has no result comes back as a default json::Value;
  // otherwise the structured content is copied out, because the parsed reply dies with the call.
  const auto query = [&](const std::string& arguments) {
    const auto reply = testing::TestHttpConnection(port).request(
        http::verb::post, url.substr(path_at),
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quillarbor_project_context_query",)"
        R"("arguments":)" + arguments + "}}");
    auto parsed = json::parse(reply.body);
    EXPECT_TRUE(parsed.has_value()) << reply.body;
    const json::Value* result = parsed ? parsed->find("result") : nullptr;
    return result != nullptr ? *result->find("structuredContent") : json::Value();
  };
  struct Case {
    const char* arguments;
    const char* claim;  // the document's claim, as the packet shows it
    const char* path;
  };
  // Each task predicts one symbol, yet the expected claim lists both symbols of that file: asking
  // for greet must also show Greeter.
  const Case cases[] = {
      {R"({"phase":"lookup","task":"where is Greeter.greet defined","predictedSymbols":["greet"]})",
       "semantic index resolves 2 symbol(s) in `src/greeter.ts`: Greeter, greet.", "src/greeter.ts"},
      {R"({"phase":"lookup","task":"where is banner defined","predictedSymbols":["banner"]})",
       "semantic index resolves 2 symbol(s) in `src/main.ts`: main, banner.", "src/main.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // A compilation has 150 ms; on a loaded machine one may run out of
    // time, so the query is asked again while that is the reason.
    json::Value answer;
    const auto compiled_by = std::chrono::steady_clock::now() + kWait;
    // A missing or non-string reason counts as a final answer and ends the retries, as does any
    // reason other than these two.
    const auto out_of_time = [&] {
      const json::Value* reason = answer.find("reason");
      return reason != nullptr && reason->is_string() &&
             (*reason->as_string() == "deadline" || *reason->as_string() == "timeout");
    };
    do {
      answer = query(c.arguments);
      // A reply without a status ends the test at once rather than being asked again until the
      // deadline.
      ASSERT_NE(answer.find("status"), nullptr);
    } while (out_of_time() && std::chrono::steady_clock::now() < compiled_by);
    ASSERT_EQ(*answer.find("status")->as_string(), "compiled") << json::to_string(answer);
    const std::string packet = *answer.find("packet")->as_string();
    EXPECT_THAT(packet, HasSubstr(c.claim));
    bool cited = false;
    for (const auto& citation : *answer.find("citations")->as_array()) {
      // The path is checked for presence and type before it is read, so a citation without a
      // string path is merely no match.
      const json::Value* path = citation.find("path");
      cited = cited || (path != nullptr && path->is_string() && *path->as_string() == c.path);
    }
    EXPECT_TRUE(cited) << packet;
  }

  EXPECT_TRUE(testing::block_on(runtime->executor(), release_session_context(manager, "s1")));
  testing::block_on(runtime->executor(), shutdown_context_bridge(*bridge));
  // Detached jobs hold the manager until they end; let them end first.
  const auto ended_by = std::chrono::steady_clock::now() + kWait;
  // The wait is for two owners, not one: the test's own pointer and the engine built from the
  // manager are both still alive here.
  while (manager.use_count() > 2 && std::chrono::steady_clock::now() < ended_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace
}  // namespace qz::project_context
