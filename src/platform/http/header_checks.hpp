#pragma once
// What a request header may hold. libcurl sends a CR or LF inside a header
// value as it is, which would let the value start a header of its own, and a
// NUL ends the text libcurl reads early: such values are refused before any
// connection is made. Pure.

#include <string_view>

namespace qz::http {

[[nodiscard]] inline bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace qz::http
