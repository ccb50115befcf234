#pragma once
// A model provider on loopback for the real Claude Code CLI, reached through
// ANTHROPIC_BASE_URL: every "POST /v1/messages" that offers tools and holds
// no tool result yet is answered with a streamed call of its Bash tool for
// `ls`; any other one with the text "Done.". A token count is answered with
// one token, anything else with a 404.

#include <string>

#include "fakes/fake_provider.hpp"

namespace qz::testing {

inline std::string messages_event(std::string_view kind, const std::string& data) {
  return "event: " + std::string(kind) + "\ndata: " + data + "\n\n";
}

inline std::string messages_stream(const std::string& block_start, const std::string& delta,
                                   const std::string& stop_reason) {
  return messages_event("message_start",
                        R"({"type":"message_start","message":{"id":"msg_loopback","type":"message","role":"assistant",)"
                        R"("model":"loopback-model","content":[],"stop_reason":null,"stop_sequence":null,)"
                        R"("usage":{"input_tokens":20,"output_tokens":1}}})") +
         messages_event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":)" +
                                                   block_start + "}") +
         messages_event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":)" + delta + "}") +
         messages_event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
         messages_event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + stop_reason +
                                             R"(","stop_sequence":null},"usage":{"output_tokens":5}})") +
         messages_event("message_stop", R"({"type":"message_stop"})");
}

class FakeMessagesProvider {
 public:
  FakeMessagesProvider() : provider_([](const ProviderRequest& request) { return answer(request); }) {}

  [[nodiscard]] std::string url() const { return provider_.url(); }

 private:
  static ProviderAnswer answer(const ProviderRequest& request) {
    if (request.method != "POST") return ProviderAnswer::json(404, "{}", "Not Found");
    if (request.path.starts_with("/v1/messages/count_tokens")) return ProviderAnswer::json(200, R"({"input_tokens":1})");
    if (!request.path.starts_with("/v1/messages")) return ProviderAnswer::json(404, "{}", "Not Found");
    const bool offers_bash = request.body.find(R"("name":"Bash")") != std::string::npos;
    if (offers_bash && request.body.find("tool_result") == std::string::npos) {
      return ProviderAnswer::streamed({messages_stream(
          R"({"type":"tool_use","id":"toolu_loopback","name":"Bash","input":{}})",
          R"({"type":"input_json_delta","partial_json":"{\"command\":\"ls\",\"description\":\"List files\"}"})",
          "tool_use")});
    }
    return ProviderAnswer::streamed({messages_stream(R"({"type":"text","text":""})",
                                                     R"({"type":"text_delta","text":"Done."})", "end_turn")});
  }

  FakeProvider provider_;
};

}  // namespace qz::testing
