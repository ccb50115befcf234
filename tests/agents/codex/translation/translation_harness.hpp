#pragma once
// Runs Codex notifications through the translation the way the session's
// notification loop does, and records each event as the interface receives
// it: "{event name} {JSON}".

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/codex/codex_events.hpp"
#include "agents/codex/codex_thread_state.hpp"
#include "agents/codex/translation/codex_translation.hpp"
#include "core/json/parse.hpp"

namespace qz::agents::codex::testing {

inline constexpr std::string_view kSession = "5d0e2c1b-8f7a-4e3d-b2c1-0a9f8e7d6c5b";

struct TranslationHarness {
  CodexThreadState state;
  bool allow_child_file_changes = false;

  // One notification; its events as the interface receives them.
  std::vector<std::string> translate(std::string_view method, std::string_view params_json) {
    auto params = json::parse(params_json);
    EXPECT_TRUE(params.has_value()) << params_json;
    return emit(method, params ? std::move(*params) : json::Value());
  }

  std::vector<std::string> emit(std::string_view method, json::Value params) {
    const CodexTranslationContext context{kSession, state, allow_child_file_changes};
    std::vector<std::string> lines;
    for (const auto& event : translate_codex_notification(context, method, std::move(params))) {
      std::string line = codex_event_name(agents::frontend_event_type(event), kSession);
      line.push_back(' ');
      agents::write_frontend_event(line, event, "codex");
      lines.push_back(std::move(line));
    }
    return lines;
  }

  // A recorded app-server line ({"method": ..., "params": ...}).
  std::vector<std::string> translate_line(std::string_view line) {
    auto message = json::parse(line);
    EXPECT_TRUE(message.has_value()) << line;
    if (!message) return {};
    const json::Value* method = message->find("method");
    const json::Value* params = message->find("params");
    return emit(method != nullptr && method->as_string() != nullptr ? *method->as_string() : "",
                params != nullptr ? *params : json::Value());
  }
};

// The lines of a file under tests/fixtures/codex_notifications, blank lines dropped.
inline std::vector<std::string> codex_fixture_lines(const std::string& name) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  std::ifstream file(std::string(source != nullptr ? source : ".") + "/tests/fixtures/codex_notifications/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  EXPECT_FALSE(lines.empty()) << "no fixture " << name << " (QZ_SOURCE_DIR unset?)";
  return lines;
}

}  // namespace qz::agents::codex::testing

namespace qz::agents::codex::testing {

// One notification of a scripted case.
struct Notification {
  std::string_view method;
  std::string_view params;
};

// An event line without its name, `agent_id` and `session_id`, so tables
// stay short: {"type":"text_delta","text":"hi"}.
inline std::string compact_event(std::string line) {
  line.erase(0, line.find(' ') + 1);
  const std::string common = std::string("\"agent_id\":\"codex\",\"session_id\":\"") + std::string(kSession) + "\",";
  if (const auto at = line.find(common); at != std::string::npos) line.erase(at, common.size());
  return line;
}

// Every event of the notifications, in order, compacted.
inline std::vector<std::string> run_notifications(TranslationHarness& harness,
                                                  const std::vector<Notification>& notifications) {
  std::vector<std::string> events;
  for (const Notification& notification : notifications) {
    for (std::string& line : harness.translate(notification.method, notification.params)) {
      events.push_back(compact_event(std::move(line)));
    }
  }
  return events;
}

}  // namespace qz::agents::codex::testing
