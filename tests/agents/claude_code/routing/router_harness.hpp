#pragma once
// A message router wired to a recording interface: lines go through the real
// stream parser and router, and every emitted event is kept as
// "<event name> <payload>" in emission order.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/claude_code/routing/message_router.hpp"
#include "agents/app_state.hpp"
#include "agents/claude_code/stream/stream_parser.hpp"
#include "platform/shell/application_handle.hpp"
#include "support/recorded_events.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents::claude_code::router_testing {

inline constexpr const char* kSession = "3b9f0c4e-2d1a-4c5b-9e8f-7a6b5c4d3e2f";

struct RouterHarness {
  // With AppState registered unless `with_state` is false.
  explicit RouterHarness(bool with_state = true, std::string session = kSession) {
    app.set_event_sink(interface);
    if (with_state) app.state().manage(state);
    router.emplace(app, std::move(session));
  }
  // With AppState registered on `database`.
  explicit RouterHarness(std::shared_ptr<storage::Database> database)
      : state(std::make_shared<AppState>(std::move(database))) {
    app.set_event_sink(interface);
    app.state().manage(state);
    router.emplace(app, kSession);
  }

  // Feeds each line through the parser into the router.
  void feed(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      if (auto event = parser.handle_line(line)) router->route(std::move(*event));
    }
  }
  std::vector<std::string> events() { return interface->take(); }

  shell::ApplicationHandle app;
  std::shared_ptr<qz::testing::RecordedEvents> interface = std::make_shared<qz::testing::RecordedEvents>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>(qz::testing::temporary_main_database());
  StreamParser parser;
  std::optional<MessageRouter> router;
};

// The lines of a file under tests/fixtures/claude_stream, blank lines dropped.
inline std::vector<std::string> fixture_lines(const std::string& name) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  std::ifstream file(std::string(source != nullptr ? source : ".") + "/tests/fixtures/claude_stream/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  EXPECT_FALSE(lines.empty()) << "no fixture " << name << " (QZ_SOURCE_DIR unset?)";
  return lines;
}

// `text` with every "$S" replaced by the harness's session id.
inline std::string with_session(std::string text) {
  for (std::size_t at = text.find("$S"); at != std::string::npos; at = text.find("$S", at)) {
    text.replace(at, 2, kSession);
  }
  return text;
}

}  // namespace qz::agents::claude_code::router_testing
