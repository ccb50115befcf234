/*
 * Runs tables of sample output lines through the two line readers, one for the port a server
 * announces and one for the port an in-use message names, and checks how a faulty pattern is
 * reported. The calls share no state, so rows can be added in any order.
 */
#include "preview/port_patterns.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qz::preview {
namespace {

// The order of the table and the first-match-per-pattern rule decide which
// port a line yields; ports below 1024, above 65535 and in-use lines give none.
TEST(PortPatternsTest, DetectsThePortAnnouncedInALine) {
  // Colour codes inside the address are skipped, and invalid UTF-8 before it does no harm. Case is
  // ignored, as in `LISTENING ON 4321`. `01234` is read as decimal 1234, while 5173 followed by a
  // non-ASCII digit gives nothing rather than a shortened number.
  struct Case {
    std::string line;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"  ➜  Local:   http://localhost:5173/", 5173},
      {"  \x1b[32m➜\x1b[39m  \x1b[1mLocal\x1b[22m:   \x1b[36mhttp://localhost:\x1b[1m5173\x1b[22m/\x1b[39m", 5173},
      {"ready started server on 0.0.0.0:3000, url: http://localhost:4000", 3000},
      {"Server running at http://127.0.0.1:8080/", 8080},
      {"INFO:     Uvicorn running on http://127.0.0.1:8000 (Press CTRL+C to quit)", 8000},
      {"Listening on port 80", std::nullopt},
      {"LISTENING ON 4321", 4321},
      {"Server started on port 8000", std::nullopt},
      {"Server started on http://192.168.1.5:9000", 9000},
      {"Local: http://127.0.0.1:80/ and Local: http://localhost:3000/", 3000},
      {"Local: http://localhost:01234/", 1234},
      {"Local: http://localhost:70000/", std::nullopt},
      {"open http://192.168.1.5:9000/", std::nullopt},
      {"Port 3000 is already in use, Local: http://localhost:3001", std::nullopt},
      {"Error: listen EADDRINUSE: address already in use :::3000", std::nullopt},
      {"http://localhost:1024", 1024},
      {"http://localhost:1023", std::nullopt},
      {"bytes \xff\xfe then http://localhost:4173", 4173},
      {"Local: http://localhost:5173\u0663/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto detected = detect_dev_server_port(c.line);
    // An ASSERT, because the lines below dereference `detected`.
    ASSERT_EQ(detected.has_value(), c.port.has_value());
    if (!c.port) continue;
    EXPECT_EQ(detected->port, *c.port);
    EXPECT_EQ(detected->url, "http://localhost:" + std::to_string(*c.port));
  }
}

TEST(PortPatternsTest, ExtractsThePortAnInUseLineComplainsAbout) {
  // The lower bound of 1024 holds here too, so port 80 yields nothing, as does an in-use message
  // without a number.
  struct Case {
    std::string line;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"Port 3000 is in use, trying another one...", 3000},
      {"Error: listen EADDRINUSE: address already in use :::3000", 3000},
      {"Something is already running on port 3000.", 3000},
      {"\x1b[33mPort 5173 is already in use\x1b[39m", 5173},
      {"EADDRINUSE", std::nullopt},
      {"Port 80 is in use", std::nullopt},
      {"Local: http://localhost:3001/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(extract_occupied_port(c.line), c.port);
  }
}

// A pattern that does not compile is named by its label in the fatal text.
TEST(PortPatternsTest, BrokenPatternIsNamedByItsLabel) {
  const auto error = port_pattern_compile_error("Local:(\\d+", "Vite Local");
  ASSERT_TRUE(error.has_value());
  // Pins the prefix and leaves the regex library's own wording open.
  EXPECT_TRUE(error->starts_with("PORT_PATTERNS[Vite Local]: invalid regex: ")) << *error;
  EXPECT_FALSE(port_pattern_compile_error("Local:(\\d+)", "Vite Local").has_value());
}

}  // namespace
}  // namespace qz::preview
