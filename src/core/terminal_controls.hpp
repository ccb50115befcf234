#pragma once
// What a terminal would not print as text: the escape and control sequences
// a program writes to colour or move its output (ESC [ … for colours and the
// cursor, ESC ] … for titles and links, the C1 controls of UTF-8 text) and
// the other C0 controls. Programs that believe their standard error is a
// terminal write them into their log lines; the interface shows the text
// alone. Pure; callable from any thread.

#include <string>
#include <string_view>

namespace qz {

// The text without control sequences: CSI (ESC "[" or U+009B, parameters,
// intermediates, one final byte), OSC, DCS, SOS, PM and APC strings (ended by
// BEL or ST, or by the end of the text), two- and three-byte escapes, and
// every other C0 or C1 control except tab and line feed. A carriage return
// is dropped too. Everything else, also bytes that are not UTF-8, is kept.
[[nodiscard]] std::string strip_terminal_controls(std::string_view text);

}  // namespace qz
