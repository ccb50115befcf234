/*
 * Feeds raw terminal output through strip_terminal_controls and compares it with the text that
 * should remain, from colour codes to a sequence cut off at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/terminal_controls.hpp"

namespace qz::terminal_controls_test {
namespace {

TEST(TerminalControls, SequencesGoTheTextStays) {
  struct Case {
    const char* what;
    std::string raw;
    std::string shown;
  };
  // Carriage return and backspace are dropped, not acted out, so "50%\r100%\b!" keeps both
  // percentages. The C1 literal is split after \x9b because a hex escape swallows every hex digit
  // after it, and the '1' would join it.
  const Case cases[] = {
      {"plain text", "Not logged in. Run `codex login`.", "Not logged in. Run `codex login`."},
      {"colour codes", "\x1b[2m2025-01-01T00:00:00Z\x1b[0m \x1b[31mERROR\x1b[0m codex: not signed in",
       "2025-01-01T00:00:00Z ERROR codex: not signed in"},
      {"cursor and erase", "\x1b[2K\x1b[1Gdone\x1b[?25h", "done"},
      {"title ended by BEL", "\x1b]0;claude\x07ready", "ready"},
      {"link ended by ST", "see \x1b]8;;https://x.test\x1b\\docs\x1b]8;;\x1b\\ now", "see docs now"},
      {"charset designation", "\x1b(Bbox", "box"},
      {"C1 CSI", "\xc2\x9b" "1mbold", "bold"},
      {"carriage return and backspace", "50%\r100%\b!", "50%100%!"},
      {"tab and line feed kept", "a\tb\nc", "a\tb\nc"},
      {"unicode kept", "\xe2\x86\x92 caf\xc3\xa9", "\xe2\x86\x92 caf\xc3\xa9"},
      {"sequence cut at the end", "text\x1b[31", "text"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(strip_terminal_controls(each.raw), each.shown);
  }
}

}  // namespace
}  // namespace qz::terminal_controls_test
