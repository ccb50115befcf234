/*
 * Checks how codex_request_or_unsupported turns an RPC error into the agent error shown to the
 * user. Each case starts the request on a runtime thread, while the test thread plays the
 * app-server by taking the queued line and answering it through the client.
 */
#include "agents/codex/codex_request.hpp"

#include <boost/asio/co_spawn.hpp>

#include <future>

#include "core/runtime/runtime.hpp"

namespace qz::agents::codex {
namespace {

// -32601 and the CLI's own -32600 "unknown variant" answer both mean an
// unknown method; any other -32600 is an ordinary send failure.
TEST(CodexRequestTest, UnknownMethodBecomesUnsupported) {
  struct Case {
    rpc::RpcError answer;
    std::string_view shown;
  };
  const Case cases[] = {
      {{-32601, "Method not found", std::nullopt},
       "Capability not supported by Codex: codex method `config/mcpServer/reload` not supported by this CLI version"},
      {{-32600, "Invalid request: unknown variant `config/mcpServer/reload`, expected one of ...", std::nullopt},
       "Capability not supported by Codex: codex method `config/mcpServer/reload` not supported by this CLI version"},
      {{-32600, "Invalid request: missing field `x`", std::nullopt},
       "Send failed: rpc error -32600: Invalid request: missing field `x`"},
  };
  auto runtime = rt::Runtime::start(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // A fresh channel and client for each case make its request the client's first, which is why
    // the answer below can use id 0.
    auto [sender, receiver] = agents::make_stdin_line_channel();
    auto client = rpc::RpcClient::create(std::move(sender), nullptr, nullptr);
    std::promise<Result<json::Value, AgentError>> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(runtime->executor(),
                          codex_request_or_unsupported(client, "config/mcpServer/reload", json::Value()),
                          [&promise](std::exception_ptr, Result<json::Value, AgentError> r) { promise.set_value(std::move(r)); });
    // Waits for the request to be queued; an answer given earlier could find no request to match.
    ASSERT_TRUE(receiver.receive().has_value());
    client->handle_response(std::int64_t{0}, c.answer);
    // Blocks until the coroutine has finished, so the promise and client outlive it.
    auto result = future.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.shown);
  }
}

}  // namespace
}  // namespace qz::agents::codex
