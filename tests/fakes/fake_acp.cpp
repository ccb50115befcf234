// A stand-in for the ACP agents (installed as `opencode` or `grok`):
// "--version", and newline JSON-RPC 2.0 over stdio. Its argv and every line
// it receives are appended to $FAKE_ACP_RECORD ("argv: ..." first). What a
// prompt does depends on its text:
//
//   "permission"  asks session/request_permission (an execute call) and ends
//                 the turn once the answer came
//   "fs"          asks fs/read_text_file and ends the turn once answered
//   "hook"        runs the PreToolUse command of $GROK_HOME/hooks/gate.json
//                 with a payload on its stdin; records "hook exit=<code>
//                 out=<stdout>" and ends the turn
//   "hold"        ends the turn only when session/cancel arrives
//   "subagent"    launches a child agent through a task tool call and reports
//                 it with Grok's own notifications (spawned, progress,
//                 finished) before the call completes, then ends the turn
//   "truncate"    streams "Hel" and ends the turn with stop reason max_tokens
//   "gated"       streams the prompt's own text, then ends the turn only once
//                 the file $FAKE_ACP_RECORD.gate exists; any input that
//                 arrives meanwhile (a second prompt sent over a running
//                 turn) is recorded as "overlap"
//   "fail"        answers the prompt with a JSON-RPC error
//   "crash"       streams "Wor", writes a coloured error line to stderr and
//                 exits 1 without answering
//   a private review request (it names its attestation token) streams the
//                 PASS verdict pair carrying that token and ends the turn
//                 with a priced usage object
//   anything else streams "Hello" and ends the turn (with a usage object)
//
//   FAKE_ACP_VERSION=<text>   what --version prints (default 1.17.18)
//   FAKE_ACP_NO_LOAD=1        does not advertise loadSession
//   FAKE_ACP_RECORD_TOKEN=1   records "token: <QUILLARBOR_APPROVAL_TOKEN>" after argv
//   FAKE_ACP_INIT_DELAY_MS=<ms> answers `initialize` only after that long
//   FAKE_ACP_INIT_EXIT=<code> on `initialize` writes "fake acp: cannot start"
//                             to stderr and exits with that code, unanswered
//
// Installed as `opencode` and not managed, it stamps OpenCode's `$schema`
// member into the opencode.json of its working folder when that lacks one,
// as OpenCode does when it loads a project configuration.
//
// As a managed child (QUILLARBOR_MANAGED_ORCHESTRATION=1) it behaves as
// OpenCode does with a configuration in OPENCODE_CONFIG_CONTENT: the
// `default_agent` defined there is the current mode and the configured
// `model` the current model. Its environment is cleared then, so it records
// into $OPENCODE_TEST_HOME/fake-acp-record.txt, after argv the line
// "env: NAME NAME ..." with the names it got.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

extern char** environ;

namespace {

using qz::json::Array;
using qz::json::Object;
using qz::json::Value;

constexpr std::string_view kSessionId = "ses_fake_acp_1";

bool env_is(const char* name, std::string_view value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::string_view(set) == value;
}

bool is_managed() { return env_is("QUILLARBOR_MANAGED_ORCHESTRATION", "1"); }

void record(const std::string& line) {
  if (const char* path = std::getenv("FAKE_ACP_RECORD")) {
    std::ofstream(path, std::ios::app) << line << '\n';
  } else if (const char* home = std::getenv("OPENCODE_TEST_HOME"); home != nullptr && is_managed()) {
    std::ofstream(std::string(home) + "/fake-acp-record.txt", std::ios::app) << line << '\n';
  }
}

// A file beside the record (the gate a test opens, the hook's payload); with
// no record, one in the temporary folder named for this process, so that a
// file another run left behind is never taken for this one's.
std::string side_file(std::string_view suffix) {
  if (const char* path = std::getenv("FAKE_ACP_RECORD")) return std::string(path) + std::string(suffix);
  return (std::filesystem::temp_directory_path() / ("fake_acp-" + std::to_string(::getpid()) + std::string(suffix)))
      .string();
}

// The managed configuration's default agent (when it defines it) and model.
std::pair<std::optional<std::string>, std::optional<std::string>> managed_agent_and_model() {
  const char* content = std::getenv("OPENCODE_CONFIG_CONTENT");
  auto config = qz::json::parse(content != nullptr ? content : "");
  if (!config) return {};
  std::optional<std::string> agent;
  std::optional<std::string> model;
  const Value* name = config->find("default_agent");
  const Value* agents = config->find("agent");
  if (name != nullptr && name->is_string() && agents != nullptr && agents->find(*name->as_string()) != nullptr) {
    agent = *name->as_string();
  }
  if (const Value* configured = config->find("model"); configured != nullptr && configured->is_string()) {
    model = *configured->as_string();
  }
  return {agent, model};
}

void send(Object message) {
  Object framed{{"jsonrpc", "2.0"}};
  for (auto& [key, value] : message) framed.insert_or_assign(key, std::move(value));
  std::cout << qz::json::to_string(framed) << '\n' << std::flush;
}

void reply(const Value& id, Value result) { send(Object{{"id", id}, {"result", std::move(result)}}); }

void update(Value content) {
  send(Object{{"method", "session/update"},
              {"params", Object{{"sessionId", kSessionId}, {"update", std::move(content)}}}});
}

// Grok's vendor notification about its child agents.
void child_notification(Object content) {
  send(Object{{"method", "_x.ai/session_notification"},
              {"params", Object{{"sessionId", kSessionId}, {"update", std::move(content)}}}});
}

// A child agent's whole life, as the Grok CLI reports it.
void run_child_agent() {
  send(Object{{"method", "session/update"},
              {"params", Object{{"sessionId", kSessionId},
                                {"_meta", Object{{"promptId", "prompt-1"}}},
                                {"update", Object{{"sessionUpdate", "tool_call"},
                                                  {"toolCallId", "task-1"},
                                                  {"title", "Survey the repository"},
                                                  {"kind", "other"},
                                                  {"rawInput", Object{{"subagent_type", "explore"},
                                                                      {"prompt", "List the modules."}}}}}}}});
  child_notification(Object{{"sessionUpdate", "subagent_spawned"},
                            {"subagentId", "sub-1"},
                            {"childSessionId", "child-1"},
                            {"parentPromptId", "prompt-1"},
                            {"subagentType", "explore"},
                            {"model", "grok-code-fast"}});
  child_notification(Object{{"sessionUpdate", "subagent_progress"},
                            {"subagentId", "sub-1"},
                            {"toolCallCount", 2},
                            {"tokensUsed", 120},
                            {"toolsUsed", Array{"read_file"}}});
  child_notification(Object{{"sessionUpdate", "subagent_finished"},
                            {"childSessionId", "child-1"},
                            {"status", "completed"},
                            {"toolCalls", 3},
                            {"tokensUsed", 400},
                            {"output", "Found 3 modules."}});
  update(Object{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "task-1"}, {"status", "completed"}});
}

Value initialize_result() {
  Object capabilities{{"loadSession", !env_is("FAKE_ACP_NO_LOAD", "1")},
                      {"mcpCapabilities", Object{{"http", true}, {"sse", false}}},
                      {"promptCapabilities", Object{{"image", false}}}};
  return Object{{"protocolVersion", 1}, {"agentCapabilities", std::move(capabilities)}, {"authMethods", Array{}}};
}

// OpenCode's answer: no `modes`, the mode and model as configuration options.
Value session_new_result() {
  Array mode_options{Object{{"value", "build"}, {"name", "Build"}}, Object{{"value", "plan"}, {"name", "Plan"}}};
  std::string mode = "build";
  std::string model = "fake/model-a";
  if (is_managed()) {
    auto [agent, configured_model] = managed_agent_and_model();
    if (agent) {
      mode = *agent;
      mode_options.push_back(Object{{"value", mode}, {"name", mode}});
    }
    if (configured_model) model = *configured_model;
  }
  Array model_options{Object{{"value", model}, {"name", "Model A"}}};
  Array config{Object{{"id", "mode"}, {"name", "Mode"}, {"type", "select"}, {"currentValue", mode},
                      {"options", std::move(mode_options)}},
               Object{{"id", "model"}, {"name", "Model"}, {"type", "select"}, {"currentValue", model},
                      {"options", std::move(model_options)}}};
  return Object{{"sessionId", kSessionId}, {"configOptions", std::move(config)}};
}

std::string prompt_text(const Value& params) {
  std::string text;
  if (const Value* prompt = params.find("prompt"); prompt != nullptr && prompt->is_array()) {
    for (const auto& block : *prompt->as_array()) {
      if (const Value* part = block.find("text"); part != nullptr && part->is_string()) text += *part->as_string();
    }
  }
  return text;
}

// Standard input read by hand rather than through std::cin, whose buffer
// would hide from poll() a line that already arrived.
class InputLines {
 public:
  bool next(std::string& line) {
    while (true) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      if (!fill(-1)) return false;
    }
  }

  // Whether input arrived (or was already waiting) within `timeout_ms`.
  bool waiting(int timeout_ms) { return !buffer_.empty() || fill(timeout_ms); }

 private:
  bool fill(int timeout_ms) {
    pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    if (::poll(&input, 1, timeout_ms) <= 0) return false;
    std::array<char, 4096> chunk{};
    const ssize_t got = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (got <= 0) return false;
    buffer_.append(chunk.data(), static_cast<std::size_t>(got));
    return true;
  }

  std::string buffer_;
};

// Holds the turn until the test opens the gate; a line sent meanwhile means
// the client did not wait for the turn to end.
void wait_for_gate(InputLines& input) {
  const std::string gate = side_file(".gate");
  bool overlap_seen = false;
  for (int waited = 0; waited < 20000 && !std::filesystem::exists(gate); waited += 10) {
    if (overlap_seen) {
      ::poll(nullptr, 0, 10);
    } else if (input.waiting(10)) {
      overlap_seen = true;
      record("overlap");
    }
  }
}

// The gate's command run by /bin/sh with a pre-tool-use payload on stdin.
void run_gate_hook() {
  const char* home = std::getenv("GROK_HOME");
  std::ifstream gate_file(std::string(home != nullptr ? home : "") + "/hooks/gate.json");
  std::stringstream gate_text;
  gate_text << gate_file.rdbuf();
  auto gate = qz::json::parse(gate_text.str());
  const Value* hooks = gate ? gate->find("hooks") : nullptr;
  const Value* pre = hooks != nullptr ? hooks->find("PreToolUse") : nullptr;
  std::string command;
  if (pre != nullptr && pre->is_array() && !pre->as_array()->empty()) {
    const Value* inner = pre->as_array()->front().find("hooks");
    if (inner != nullptr && inner->is_array() && !inner->as_array()->empty()) {
      if (const Value* c = inner->as_array()->front().find("command"); c != nullptr && c->is_string()) {
        command = *c->as_string();
      }
    }
  }
  const std::string payload_path = side_file(".payload");
  std::ofstream(payload_path) << R"({"hook_event_name":"PreToolUse","tool_name":"read_file","tool_input":{"path":"a"}})";
  FILE* out = ::popen((command + " < '" + payload_path + "'").c_str(), "r");
  std::string text;
  std::array<char, 512> buffer{};
  while (out != nullptr && std::fgets(buffer.data(), buffer.size(), out) != nullptr) text += buffer.data();
  const int status = out != nullptr ? ::pclose(out) : -1;
  record("hook exit=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " out=" + text);
}

int serve() {
  InputLines input;
  std::optional<Value> held_prompt;     // the id of the turn waiting for an answer or a cancel
  std::optional<std::string> awaited;  // the id of our own request whose answer ends the turn
  std::string line;
  while (input.next(line)) {
    record(line);
    auto parsed = qz::json::parse(line);
    if (!parsed) continue;
    const Value* method_value = parsed->find("method");
    const Value* id = parsed->find("id");
    if (method_value == nullptr) {
      if (awaited && id != nullptr && id->is_string() && *id->as_string() == *awaited && held_prompt) {
        awaited.reset();
        reply(*held_prompt, Object{{"stopReason", "end_turn"}});
        held_prompt.reset();
      }
      continue;
    }
    const std::string method = *method_value->as_string();
    const Value* params_value = parsed->find("params");
    const Value params = params_value != nullptr ? *params_value : Value(Object{});
    if (method == "session/cancel") {
      if (held_prompt) reply(*held_prompt, Object{{"stopReason", "cancelled"}});
      held_prompt.reset();
      continue;
    }
    if (id == nullptr) continue;
    if (method == "initialize") {
      if (const char* code = std::getenv("FAKE_ACP_INIT_EXIT")) {
        std::cerr << "fake acp: cannot start" << std::endl;
        return std::atoi(code);
      }
      if (const char* delay = std::getenv("FAKE_ACP_INIT_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
      }
      reply(*id, initialize_result());
    } else if (method == "_x.ai/billing") {
      // Grok's billing extension, answered with FAKE_ACP_BILLING when set.
      const char* billing = std::getenv("FAKE_ACP_BILLING");
      auto answer = qz::json::parse(billing != nullptr ? billing : "");
      if (billing != nullptr && answer) {
        reply(*id, *answer);
      } else {
        send(Object{{"id", *id}, {"error", Object{{"code", -32601}, {"message", "Method not found"}}}});
      }
    } else if (method == "session/new") {
      reply(*id, session_new_result());
    } else if (method == "session/load") {
      reply(*id, Object{});
    } else if (method == "session/set_mode" || method == "session/set_config_option" ||
               method == "session/set_model") {
      reply(*id, Object{});
    } else if (method == "session/prompt") {
      const std::string text = prompt_text(params);
      held_prompt = *id;
      const std::string attestation = "QUILLARBOR_REVIEW_ATTESTATION ";
      if (const auto at = text.find(attestation); at != std::string::npos) {
        // A private review request: the PASS pair with its token, and a
        // priced usage.
        const auto start = at + attestation.size();
        const std::string token = text.substr(start, text.find(':', start) - start);
        update(Object{{"sessionUpdate", "agent_message_chunk"},
                      {"content", Object{{"type", "text"},
                                         {"text", "Every criterion holds.\nORCHESTRATION_VERDICT: PASS\n" +
                                                      attestation + token + ": PASS"}}}});
        reply(*id, Object{{"stopReason", "end_turn"},
                          {"usage", Object{{"inputTokens", 120}, {"outputTokens", 34}, {"costUsdTicks", 2500000000}}}});
        held_prompt.reset();
      } else if (text.find("permission") != std::string::npos) {
        awaited = "perm-1";
        send(Object{{"id", "perm-1"},
                    {"method", "session/request_permission"},
                    {"params", Object{{"sessionId", kSessionId},
                                      {"toolCall", Object{{"toolCallId", "call-1"}, {"title", "ls -la"},
                                                          {"kind", "execute"},
                                                          {"rawInput", Object{{"command", "ls -la"}}}}},
                                      {"options", Array{Object{{"optionId", "always"}, {"kind", "allow_always"}},
                                                        Object{{"optionId", "once"}, {"kind", "allow_once"}},
                                                        Object{{"optionId", "reject"}, {"kind", "reject_once"}}}}}}});
      } else if (text.find("fs") != std::string::npos) {
        awaited = "fs-1";
        send(Object{{"id", "fs-1"},
                    {"method", "fs/read_text_file"},
                    {"params", Object{{"sessionId", kSessionId}, {"path", "/etc/hostname"}}}});
      } else if (text.find("crash") != std::string::npos) {
        update(Object{{"sessionUpdate", "agent_message_chunk"}, {"content", Object{{"type", "text"}, {"text", "Wor"}}}});
        std::fprintf(stderr, "\x1b[31mError:\x1b[0m provider connection lost\n");
        std::fflush(stderr);
        std::_Exit(1);
      } else if (text.find("hold") != std::string::npos) {
        // answered by session/cancel
      } else if (text.find("fail") != std::string::npos) {
        send(Object{{"id", *id}, {"error", Object{{"code", -32603}, {"message", "fake prompt failure"}}}});
        held_prompt.reset();
      } else if (text.find("gated") != std::string::npos) {
        update(Object{{"sessionUpdate", "agent_message_chunk"}, {"content", Object{{"type", "text"}, {"text", text}}}});
        wait_for_gate(input);
        reply(*id, Object{{"stopReason", "end_turn"}});
        held_prompt.reset();
      } else if (text.find("truncate") != std::string::npos) {
        update(Object{{"sessionUpdate", "agent_message_chunk"}, {"content", Object{{"type", "text"}, {"text", "Hel"}}}});
        reply(*id, Object{{"stopReason", "max_tokens"}});
        held_prompt.reset();
      } else {
        if (text.find("hook") != std::string::npos) run_gate_hook();
        if (text.find("subagent") != std::string::npos) run_child_agent();
        update(Object{{"sessionUpdate", "agent_message_chunk"}, {"content", Object{{"type", "text"}, {"text", "Hello"}}}});
        reply(*id, Object{{"stopReason", "end_turn"}, {"usage", Object{{"inputTokens", 3}, {"outputTokens", 1}}}});
        held_prompt.reset();
      }
    } else {
      send(Object{{"id", *id}, {"error", Object{{"code", -32601}, {"message", "Method not found"}}}});
    }
  }
  return 0;
}

void stamp_project_config_schema() {
  std::ifstream in("opencode.json");
  if (!in) return;
  std::stringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  in.close();
  auto parsed = qz::json::parse(text);
  if (!parsed || parsed->as_object() == nullptr || parsed->find("$schema") != nullptr) return;
  const auto brace = text.find_first_not_of(" \t\r\n");
  if (brace == std::string::npos || text[brace] != '{') return;
  std::ofstream("opencode.json", std::ios::trunc)
      << "{\n  \"$schema\": \"https://opencode.ai/config.json\"," << text.substr(brace + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string args = "argv:";
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  record(args);
  if (env_is("FAKE_ACP_RECORD_TOKEN", "1")) {
    const char* token = std::getenv("QUILLARBOR_APPROVAL_TOKEN");
    record(std::string("token: ") + (token != nullptr ? token : ""));
  }
  if (is_managed()) {
    std::string names = "env:";
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view pair(*entry);
      names += " " + std::string(pair.substr(0, pair.find('=')));
    }
    record(names);
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    const char* version = std::getenv("FAKE_ACP_VERSION");
    std::cout << (version != nullptr ? version : "1.17.18") << '\n';
    return 0;
  }
  if (!is_managed() && std::filesystem::path(argv[0]).filename() == "opencode") stamp_project_config_schema();
  return serve();
}
