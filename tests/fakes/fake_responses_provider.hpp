#pragma once
// A model provider on loopback for the real Codex CLI, which reaches a
// custom provider through its Responses API: every turn is one
// "POST /v1/responses" whose JSON body carries the conversation as `input`
// items, answered with an event stream (response.created, the assistant
// message as one output item, response.completed with its usage).
//
// What it answers is chosen by the text of the turn's newest user message:
// the first rule whose `when` that text holds. A rule's `capture` prefix
// takes the word after it in the text and puts it for each "{}" in the
// reply; a rule that holds starts the stream and never finishes it, so the
// turn stays busy until the CLI lets the request go. A turn no rule matches
// is answered "Hello". Anything else the CLI asks for is a 404.
//
//   qz::testing::FakeResponsesProvider provider({{.when = "Plan", .reply = "Plan: ...", .capture = "", .hold =
//   false}}); write config_toml(provider.url()) into the CLI's CODEX_HOME

#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "fakes/fake_provider.hpp"

namespace qz::testing {

struct ResponsesRule {
  std::string when;
  std::string reply;
  std::string capture;
  bool hold = false;
  // Asks the CLI to run `ls` with its shell tool, unsandboxed, instead of
  // answering; the turn after the tool's output is answered `reply`.
  bool shell_call = false;
};

// The Codex configuration that makes the loopback provider the model's.
inline std::string responses_provider_config_toml(const std::string& url) {
  return "model = \"loopback-model\"\n"
         "model_provider = \"loopback\"\n\n"
         "[model_providers.loopback]\n"
         "name = \"Loopback\"\n"
         "base_url = \"" +
         url +
         "/v1\"\n"
         "wire_api = \"responses\"\n"
         "request_max_retries = 0\n"
         "stream_max_retries = 0\n";
}

// The text the turn asks with: the user messages of a Responses request
// body's `input` after the last item of any other kind (the CLI may put
// context of its own beside the prompt); empty when there is none.
inline std::string newest_user_text(const std::string& body) {
  auto parsed = json::parse(body);
  if (!parsed) return {};
  const json::Value* input = parsed->find("input");
  if (input == nullptr || !input->is_array()) return {};
  std::string text;
  for (const json::Value& item : *input->as_array()) {
    const json::Value* role = item.find("role");
    if (role == nullptr || !role->is_string() || *role->as_string() != "user") {
      text.clear();
      continue;
    }
    const json::Value* content = item.find("content");
    if (content == nullptr || !content->is_array()) continue;
    for (const json::Value& part : *content->as_array()) {
      if (const json::Value* piece = part.find("text"); piece != nullptr && piece->is_string()) {
        text += *piece->as_string();
      }
    }
  }
  return text;
}

inline std::string responses_event(std::string_view kind, const std::string& data) {
  return "event: " + std::string(kind) + "\ndata: " + data + "\n\n";
}

inline std::string responses_created(const std::string& id) {
  return responses_event("response.created", R"({"type":"response.created","response":{"id":")" + id + R"("}})");
}

// The whole stream of a turn that answers `text`.
inline std::string responses_reply_stream(const std::string& id, const std::string& text) {
  std::string quoted;
  json::write_escaped_string(quoted, text);
  return responses_created(id) +
         responses_event("response.output_item.done",
                         R"({"type":"response.output_item.done","output_index":0,"item":{"type":"message","id":"msg_)" +
                             id +
                             R"(","role":"assistant","status":"completed","content":[{"type":"output_text","text":)" +
                             quoted + R"(,"annotations":[]}]}})") +
         responses_event(
             "response.completed",
             R"({"type":"response.completed","response":{"id":")" + id +
                 R"(","usage":{"input_tokens":120,"input_tokens_details":{"cached_tokens":0},)"
                 R"("output_tokens":30,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":150}}})");
}

// The stream of a turn that asks for one shell command, `ls`, outside the
// sandbox: under the on-request policy the CLI runs a sandboxed command
// unasked, so only an escalated one waits for the user's approval.
inline std::string responses_shell_call_stream(const std::string& id) {
  return responses_created(id) +
         responses_event("response.output_item.done",
                         R"({"type":"response.output_item.done","output_index":0,"item":{"type":"function_call","id":"fc_)" +
                             id + R"(","call_id":"call_)" + id +
                             R"(","name":"exec_command","arguments":"{\"cmd\":\"ls\",\"sandbox_permissions\":\"require_escalated\",)"
                             R"(\"justification\":\"List the files?\"}","status":"completed"}})") +
         responses_event("response.completed",
                         R"({"type":"response.completed","response":{"id":")" + id +
                             R"(","usage":{"input_tokens":120,"input_tokens_details":{"cached_tokens":0},)"
                             R"("output_tokens":30,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":150}}})");
}

inline std::string apply_capture(const ResponsesRule& rule, const std::string& text) {
  std::string reply = rule.reply;
  if (rule.capture.empty()) return reply;
  std::string word;
  if (const auto at = text.find(rule.capture); at != std::string::npos) {
    for (std::size_t i = at + rule.capture.size(); i < text.size(); ++i) {
      const char c = text[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != ':') break;
      word += c;
    }
  }
  for (auto hole = reply.find("{}"); hole != std::string::npos; hole = reply.find("{}", hole + word.size())) {
    reply.replace(hole, 2, word);
  }
  return reply;
}

class FakeResponsesProvider {
 public:
  explicit FakeResponsesProvider(std::vector<ResponsesRule> rules)
      : rules_(std::move(rules)), provider_([this](const ProviderRequest& request) { return answer(request); }) {}

  [[nodiscard]] std::string url() const { return provider_.url(); }
  // The turns asked for, as the newest user text of each, in arrival order.
  [[nodiscard]] std::vector<std::string> turns() const {
    std::vector<std::string> texts;
    for (const ProviderRequest& request : provider_.requests()) {
      if (request.method == "POST" && request.path == "/v1/responses") texts.push_back(newest_user_text(request.body));
    }
    return texts;
  }
  // When the client let go of its `count`-th connection, waiting up to `limit`.
  std::optional<std::chrono::steady_clock::time_point> wait_for_closed(int count, std::chrono::milliseconds limit) {
    return provider_.wait_for_closed(count, limit);
  }

 private:
  ProviderAnswer answer(const ProviderRequest& request) {
    if (request.method != "POST" || request.path != "/v1/responses")
      return ProviderAnswer::json(404, "{}", "Not Found");
    const std::string text = newest_user_text(request.body);
    const std::string id = "resp_" + std::to_string(++answered_);
    for (const ResponsesRule& rule : rules_) {
      if (text.find(rule.when) == std::string::npos) continue;
      if (rule.hold) return ProviderAnswer::streamed({responses_created(id)}, true);
      if (rule.shell_call && request.body.find("function_call_output") == std::string::npos) {
        return ProviderAnswer::streamed({responses_shell_call_stream(id)});
      }
      return ProviderAnswer::streamed({responses_reply_stream(id, apply_capture(rule, text))});
    }
    return ProviderAnswer::streamed({responses_reply_stream(id, "Hello")});
  }

  std::vector<ResponsesRule> rules_;
  std::atomic<int> answered_{0};
  FakeProvider provider_;
};

}  // namespace qz::testing
