// A stand-in for the Codex CLI: "--version", "login status" and the
// app-server's line-delimited JSON-RPC over stdio, scripted by environment
// variables. Every line it receives is appended to $FAKE_CODEX_RECORD.
//
//   FAKE_CODEX_SIGNED_OUT=1   "login status" exits 1
//   FAKE_CODEX_SILENT=1       never answers "initialize"
//   FAKE_CODEX_INIT_DELAY_MS=<ms> answers "initialize" only after that long
//   FAKE_CODEX_INIT_EXIT=<code> exits with that code on "initialize", unanswered
//   FAKE_CODEX_EXIT=<code>    exits with that code right after answering "turn/start"
//   FAKE_CODEX_STDERR=<text>  written to stderr (as one line) before either exit
//   FAKE_CODEX_APPROVAL=1     asks to approve a command before ending a turn;
//                             a "turn/interrupt" while it waits is answered and
//                             ends the turn as "interrupted", the question
//                             abandoned (as the real app-server does)
//   FAKE_CODEX_SERVER_REQUEST={"method":..,"params":..}
//                             sends that request (id "srv-1") before ending a
//                             turn, in place of the command approval
//   FAKE_CODEX_RESUME_ERROR=<json> the error object "thread/resume" is
//                             answered with (without it the thread is resumed)
//   FAKE_CODEX_RATE_LIMITS=<json> the result of "account/rateLimits/read" (without it
//                             the request fails as it does for an API-key account)
//   FAKE_CODEX_ARGS=<path>    appends the arguments of every run there, one a
//                             line ("--version" and "login status" runs too)
//   FAKE_CODEX_REPLIES=<path> JSON lines {"when":..,"reply":..}: a turn whose
//                             input text holds "when" (the first such line)
//                             answers "reply" as a completed agent message
//                             instead of the plain "Hello"; a rule's
//                             "capture" prefix takes the word after it in the
//                             input and puts it for each "{}" in the reply
//   FAKE_CODEX_HOLD_TURN=<text> a turn whose input text holds it stays open
//                             until a "turn/interrupt" ends it (answered, the
//                             turn "interrupted")
//   FAKE_CODEX_DEAF_TURN=<text> a turn whose input text holds it stays open
//                             for good: nothing more is answered, a
//                             "turn/interrupt" neither
//   FAKE_CODEX_USAGE=1        each turn reports its token usage (100 input,
//                             20 output tokens; the totals grow by as much)
//                             before it completes; without it no turn
//                             reports any, so the core counts its usage as
//                             unknown
//
// Besides the session's own requests it answers the account, login,
// configuration and MCP-status requests of the Codex commands;
// "config/mcpServer/reload" (and any other method) gets the real CLI's
// -32600 "unknown variant" answer.

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace {

using qz::json::Array;
using qz::json::Object;
using qz::json::Value;

bool env_is(const char* name, std::string_view value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::string_view(set) == value;
}

void send(const Value& message) {
  std::cout << qz::json::to_string(message) << '\n' << std::flush;
}

void record(const std::string& line) {
  if (const char* path = std::getenv("FAKE_CODEX_RECORD")) std::ofstream(path, std::ios::app) << line << '\n';
}

// The text parts of a turn's input, joined.
std::string input_text(const Value& request) {
  const Value* params = request.find("params");
  const Value* input = params != nullptr ? params->find("input") : nullptr;
  std::string text;
  if (input == nullptr || !input->is_array()) return text;
  for (const Value& part : *input->as_array()) {
    if (const Value* piece = part.find("text"); piece != nullptr && piece->is_string()) text += *piece->as_string();
  }
  return text;
}

// Whether the turn's input holds the text the variable `name` sets.
bool input_holds(const Value& request, const char* name) {
  const char* wanted = std::getenv(name);
  return wanted != nullptr && input_text(request).find(wanted) != std::string::npos;
}

// The scripted answer to a turn's input text, read afresh each turn.
std::optional<std::string> scripted_reply(const Value& request) {
  const char* path = std::getenv("FAKE_CODEX_REPLIES");
  const Value* params = request.find("params");
  const Value* input = params != nullptr ? params->find("input") : nullptr;
  if (path == nullptr || input == nullptr || !input->is_array()) return std::nullopt;
  const std::string text = input_text(request);
  std::ifstream lines(path);
  std::string line;
  while (std::getline(lines, line)) {
    auto rule = qz::json::parse(line);
    if (!rule) continue;
    const Value* when = rule->find("when");
    const Value* answer = rule->find("reply");
    if (when == nullptr || answer == nullptr || !when->is_string() || !answer->is_string()) continue;
    if (text.find(*when->as_string()) == std::string::npos) continue;
    std::string reply_text = *answer->as_string();
    const Value* capture = rule->find("capture");
    if (capture == nullptr || !capture->is_string()) return reply_text;
    std::string word;
    if (const auto at = text.find(*capture->as_string()); at != std::string::npos) {
      for (std::size_t i = at + capture->as_string()->size(); i < text.size(); ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != ':') break;
        word += c;
      }
    }
    for (auto hole = reply_text.find("{}"); hole != std::string::npos; hole = reply_text.find("{}", hole + word.size())) {
      reply_text.replace(hole, 2, word);
    }
    return reply_text;
  }
  return std::nullopt;
}

void reply(const Value& id, Value result) { send(Object{{"id", id}, {"result", std::move(result)}}); }

void notify(std::string_view method, Value params) { send(Object{{"method", std::string(method)}, {"params", std::move(params)}}); }

// Reads lines until the reply to `id` arrives (recording everything): true.
// False when a "turn/interrupt" came first; it is answered, and the turn ends
// as interrupted without the reply.
bool await_reply(std::string_view id, const std::string& turn_id) {
  std::string line;
  while (std::getline(std::cin, line)) {
    record(line);
    auto parsed = qz::json::parse(line);
    if (!parsed) continue;
    const Value* got = parsed->find("id");
    const Value* method = parsed->find("method");
    if (got != nullptr && method != nullptr && method->is_string() && *method->as_string() == "turn/interrupt") {
      reply(*got, Object{});
      notify("turn/completed",
             Object{{"threadId", "thr_fake"}, {"turn", Object{{"id", turn_id}, {"status", "interrupted"}}}});
      return false;
    }
    if (got != nullptr && got->is_string() && *got->as_string() == id && method == nullptr) return true;
  }
  return true;
}

int run_app_server() {
  std::string line;
  int turns = 0;
  while (std::getline(std::cin, line)) {
    record(line);
    auto parsed = qz::json::parse(line);
    if (!parsed) continue;
    const Value* method_value = parsed->find("method");
    const Value* id = parsed->find("id");
    if (method_value == nullptr || !method_value->is_string()) continue;
    const std::string method = *method_value->as_string();
    if (id == nullptr) continue;
    if (method == "initialize") {
      if (env_is("FAKE_CODEX_SILENT", "1")) continue;
      if (const char* code = std::getenv("FAKE_CODEX_INIT_EXIT")) {
        if (const char* said = std::getenv("FAKE_CODEX_STDERR")) std::fprintf(stderr, "%s\n", said);
        return std::atoi(code);
      }
      if (const char* delay = std::getenv("FAKE_CODEX_INIT_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
      }
      reply(*id, Object{{"userAgent", "fake-codex/0.177.0"}});
    } else if (method == "model/list") {
      reply(*id, Object{{"data", Array{Object{{"model", "gpt-fake"}, {"displayName", "GPT Fake"}, {"isDefault", true}}}}});
    } else if (method == "config/read") {
      reply(*id, Object{{"config", Object{{"model_context_window", 200000}, {"service_tier", "fast"}}}});
    } else if (const char* refusal = std::getenv("FAKE_CODEX_RESUME_ERROR"); method == "thread/resume" && refusal) {
      auto error = qz::json::parse(refusal);
      send(Object{{"id", *id}, {"error", error ? std::move(*error) : Value()}});
    } else if (method == "thread/start" || method == "thread/resume") {
      reply(*id, Object{{"thread", Object{{"id", "thr_fake"}}}, {"model", "gpt-fake"}});
    } else if (method == "turn/start") {
      const std::string turn_id = "turn-" + std::to_string(++turns);
      reply(*id, Object{{"turnId", turn_id}});
      if (const char* code = std::getenv("FAKE_CODEX_EXIT")) {
        if (const char* said = std::getenv("FAKE_CODEX_STDERR")) std::fprintf(stderr, "%s\n", said);
        return std::atoi(code);
      }
      notify("turn/started", Object{{"threadId", "thr_fake"}, {"turn", Object{{"id", turn_id}}}});
      const std::optional<std::string> answer = scripted_reply(*parsed);
      notify("item/agentMessage/delta", Object{{"threadId", "thr_fake"}, {"delta", answer.value_or("Hello")}});
      if (answer) {
        notify("item/completed", Object{{"threadId", "thr_fake"},
                                        {"item", Object{{"type", "agentMessage"}, {"id", "msg-1"}, {"text", *answer}}}});
      }
      if (input_holds(*parsed, "FAKE_CODEX_DEAF_TURN")) {
        while (std::getline(std::cin, line)) record(line);
        return 0;
      }
      if (input_holds(*parsed, "FAKE_CODEX_HOLD_TURN")) {
        // No reply has the id "held": only an interrupt ends the wait.
        if (!await_reply("held", turn_id)) continue;
      }
      if (const char* scripted = std::getenv("FAKE_CODEX_SERVER_REQUEST")) {
        auto request = qz::json::parse(scripted);
        if (request && request->is_object()) {
          Object message{{"id", "srv-1"}};
          for (const auto& [key, value] : *request->as_object()) message.insert_or_assign(key, value);
          send(message);
          if (!await_reply("srv-1", turn_id)) continue;
        }
      } else if (env_is("FAKE_CODEX_APPROVAL", "1")) {
        send(Object{{"id", "srv-1"}, {"method", "item/commandExecution/requestApproval"},
                    {"params", Object{{"threadId", "thr_fake"}, {"command", "ls"}}}});
        if (!await_reply("srv-1", turn_id)) continue;
      }
      if (env_is("FAKE_CODEX_USAGE", "1")) {
        const auto last = Object{{"inputTokens", 100}, {"outputTokens", 20}};
        const auto total = Object{{"inputTokens", 100 * turns}, {"outputTokens", 20 * turns}};
        notify("thread/tokenUsage/updated",
               Object{{"threadId", "thr_fake"},
                      {"turnId", turn_id},
                      {"tokenUsage", Object{{"last", last}, {"total", total}, {"modelContextWindow", 200000}}}});
      }
      notify("turn/completed", Object{{"threadId", "thr_fake"}, {"turn", Object{{"id", turn_id}}}});
    } else if (method == "turn/interrupt" || method == "thread/settings/update" || method == "account/logout") {
      reply(*id, Object{});
    } else if (const char* limits = std::getenv("FAKE_CODEX_RATE_LIMITS");
               method == "account/rateLimits/read" && limits != nullptr) {
      auto result = qz::json::parse(limits);
      reply(*id, result ? std::move(*result) : Value());
    } else if (method == "account/read") {
      reply(*id, Object{{"account", Object{{"type", "chatgpt"}, {"email", "fake@example.test"}, {"planType", "plus"}}},
                        {"requiresOpenaiAuth", true}});
    } else if (method == "account/login/start") {
      // Not https: the command must not open it.
      reply(*id, Object{{"type", "chatgpt"}, {"loginId", "login-1"}, {"authUrl", "http://auth.example.test/start"}});
    } else if (method == "config/value/write") {
      const Value* params = parsed->find("params");
      const Value* key = params != nullptr ? params->find("keyPath") : nullptr;
      reply(*id, Object{{"status", "ok"}, {"version", "v2"}, {"filePath", "config.toml"},
                        {"keyPath", key != nullptr ? *key : Value()}});
    } else if (method == "mcpServerStatus/list") {
      // Two pages: the second asked for by the first page's cursor.
      const Value* params = parsed->find("params");
      const Value* cursor = params != nullptr ? params->find("cursor") : nullptr;
      if (cursor != nullptr && cursor->is_string() && *cursor->as_string() == "page-2") {
        reply(*id, Object{{"data", Array{Object{{"name", "web"}, {"status", "starting"}}}}, {"nextCursor", Value()}});
      } else {
        reply(*id, Object{{"data", Array{Object{{"name", "docs"}, {"status", "ready"}}}}, {"nextCursor", "page-2"}});
      }
    } else {
      send(Object{{"id", *id},
                  {"error", Object{{"code", -32600}, {"message", "Invalid request: unknown variant `" + method + "`"}}}});
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (const char* path = std::getenv("FAKE_CODEX_ARGS")) {
    std::ofstream out(path, std::ios::app);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  if (first == "--version") {
    std::cout << "codex-cli 0.177.0\n";
    return 0;
  }
  if (first == "login" && argc > 2 && std::string_view(argv[2]) == "status") {
    if (env_is("FAKE_CODEX_SIGNED_OUT", "1")) {
      std::cerr << "Not logged in\n";
      return 1;
    }
    std::cout << "Logged in using ChatGPT\n";
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "app-server") return run_app_server();
  }
  std::cerr << "fake codex: unsupported arguments\n";
  return 2;
}
