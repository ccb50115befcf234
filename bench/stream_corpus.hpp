/*
 * Builds one turn of CLI output in memory as a list of JSON lines without line feeds, which the
 * caller has to add. The lines are joined from raw strings and nothing is escaped on the way, so
 * text placed inside a JSON string must arrive already escaped. One function wraps stream events
 * in their common envelope, another makes tool output of a chosen size, and the turn builder puts
 * both in order. The content is fixed, so repeated calls give equal lists.
 */
#pragma once
// The stream-json corpus the Claude Code stream benchmarks share: one
// captured-style turn of CLI output lines (mostly text deltas, then tool
// calls with their input pieces, multi-KB tool results and a turn's end).

#include <string>
#include <vector>

namespace stream_corpus {

inline constexpr const char* kCli = "4f1c2a9e-7b3d-4e8a-9c2f-1d5e6f7a8b9c";

// The event is inserted as it stands and must be a complete JSON object. Adding n to a
// twelve-digit base keeps the last uuid group at full width: n = 7 gives 100000000007.
inline std::string wrapped(const std::string& event, int n) {
  return R"({"type":"stream_event","event":)" + event + R"(,"session_id":")" + kCli +
         R"(","parent_tool_use_id":null,"uuid":"6a1b2c3d-0000-4000-8000-)" + std::to_string(100000000000 + n) + R"("})";
}

// Returns text ready to stand inside a JSON string: quotes and line feeds are written as backslash
// sequences, so the output line is not broken in two. The size counts this escaped form. Whole
// entries are added until it is reached, so the result may run over by part of an entry, and 0
// gives an empty string.
inline std::string escaped_listing(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    text += "-rw-r--r-- 1 dev dev  " + std::to_string(1000 + i * 37) + " Dec 18 01:43 src/module_" + std::to_string(i) +
            "/file_\\\"" + std::to_string(i) + "\\\".cpp\\n";
  }
  return text;
}

// One turn of output: text streamed in small pieces, three tool calls with
// their streamed input and results of 2 to 8 KB, usage, and the result.
inline std::vector<std::string> captured_turn() {
  std::vector<std::string> lines;
  // Numbers the wrapped events across all three tool calls, so their uuids differ. Each call adds
  // 52 of them and two plain lines. With the opening and closing lines the turn has 3 * 54 + 2 =
  // 164 lines.
  int n = 0;
  // The explicit std::string is needed because two character pointers cannot be joined with +.
  lines.push_back(R"({"type":"system","subtype":"init","cwd":"/home/dev/app","session_id":")" + std::string(kCli) +
                  R"(","tools":["Task","Bash","Glob","Grep","Read","Edit","Write"],"mcp_servers":[],"model":"claude-sonnet-4-5-20250929","permissionMode":"default","apiKeySource":"none","uuid":"0b7d2c1e-5a4f-4c3b-8e2d-9f1a0b3c4d5e"})");
  const char* pieces[] = {"I'll look at the ", "build files first, then ", "check which tests ", "cover the parser. ",
                          "Let me start with ", "the CMake lists and ", "the test folder."};
  for (int tool = 0; tool < 3; ++tool) {
    lines.push_back(wrapped(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})", n++));
    // Six rounds of seven pieces make 42 text deltas per tool call, 126 of the 164 lines.
    for (int round = 0; round < 6; ++round) {
      for (const char* piece : pieces) {
        lines.push_back(wrapped(std::string(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")") +
                                    piece + R"("}})",
                                n++));
      }
    }
    lines.push_back(wrapped(R"({"type":"content_block_stop","index":0})", n++));
    // The same id appears in the block start, the assistant message and the tool result, which
    // ties the three together.
    const std::string id = "toolu_01Ab" + std::to_string(tool);
    lines.push_back(wrapped(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":")" + id +
                                R"(","name":"Bash","input":{}}})",
                            n++));
    // The backslashes are part of the JSON, since each piece is the value of a string. Decoded and
    // joined, the four pieces give the input object that the assistant line below carries whole.
    // The cuts fall so that no piece parses as JSON by itself.
    for (const char* piece : {R"({\"command\": \"ls -la src/)", R"(agents/claude_code\", )", R"(\"description\": \"List )",
                              R"(the Claude Code sources\"})"}) {
      lines.push_back(wrapped(std::string(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":")") +
                                  piece + R"("}})",
                              n++));
    }
    lines.push_back(R"({"type":"assistant","message":{"model":"claude-sonnet-4-5-20250929","id":"msg_01XkT3","type":"message","role":"assistant","content":[{"type":"tool_use","id":")" +
                    id + R"(","name":"Bash","input":{"command":"ls -la src/agents/claude_code","description":"List the Claude Code sources"}}],"stop_reason":null,"usage":{"input_tokens":3,"cache_creation_input_tokens":120,"cache_read_input_tokens":14000,"output_tokens":1,"service_tier":"standard"}},"parent_tool_use_id":null,"session_id":")" +
                    kCli + R"(","uuid":"6a1b2c3d-0000-4000-8000-00000000000a"})");
    lines.push_back(wrapped(R"({"type":"content_block_stop","index":1})", n++));
    lines.push_back(wrapped(R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"input_tokens":3,"cache_creation_input_tokens":120,"cache_read_input_tokens":14000,"output_tokens":61}})", n++));
    lines.push_back(wrapped(R"({"type":"message_stop"})", n++));
    // The shift doubles the result with each call: at least 2048, 4096 and 8192 escaped bytes.
    lines.push_back(R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id +
                    R"(","type":"tool_result","content":")" + escaped_listing(2048u << tool) +
                    R"(","is_error":false}]},"parent_tool_use_id":null,"session_id":")" + kCli +
                    R"(","uuid":"6a1b2c3d-0000-4000-8000-00000000000d"})");
  }
  lines.push_back(R"({"type":"result","subtype":"success","is_error":false,"duration_ms":5210,"duration_api_ms":4890,"num_turns":4,"result":"Done.","session_id":")" +
                  std::string(kCli) +
                  R"(","total_cost_usd":0.0123,"usage":{"input_tokens":9,"cache_creation_input_tokens":120,"cache_read_input_tokens":28120,"output_tokens":75,"server_tool_use":{"web_search_requests":0,"web_fetch_requests":0},"service_tier":"standard"},"modelUsage":{"claude-sonnet-4-5-20250929":{"inputTokens":9,"outputTokens":75,"contextWindow":200000,"maxOutputTokens":64000}},"permission_denials":[],"uuid":"6a1b2c3d-0000-4000-8000-00000000000f"})");
  return lines;
}

}  // namespace stream_corpus
