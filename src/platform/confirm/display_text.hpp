#pragma once
// Confirmation texts are made safe before any answerer sees them, so that the
// text a person reads is the text that will run: characters that reorder or
// hide what follows them would let a command line look like another one.
//
// Shown as `\u{XXXX}` (upper-case hex, at least four digits):
// - the bidirectional controls U+061C, U+202A–U+202E and U+2066–U+2069;
// - the zero-width and format characters U+200B–U+200F, U+FEFF and the line
//   and paragraph separators U+2028, U+2029;
// - every control character (U+0000–U+001F, U+007F–U+009F) except the line
//   feed, which stays a line break.
// A byte that is not part of well-formed UTF-8 is shown as `\x{XX}`.
// Everything else is kept as it is.

#include <string>
#include <string_view>

#include "platform/confirm/confirm_request.hpp"

namespace qz::confirm {

[[nodiscard]] std::string make_display_safe(std::string_view text);

// The request with its title, message and both labels made safe.
[[nodiscard]] ConfirmRequest make_request_display_safe(ConfirmRequest request);

}  // namespace qz::confirm
