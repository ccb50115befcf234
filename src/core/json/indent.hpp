#pragma once
// The indented layout of a JSON text: every member and element on its own
// line, two spaces per level, ": " after a key, empty objects and arrays as
// {} and [], no line feed at the end. Files that people read and edit are
// written this way.

#include <string>
#include <string_view>

namespace qz::json {

// Re-lays out `compact` (as the Writer produces it: no whitespace between
// tokens). Strings are copied unchanged.
[[nodiscard]] std::string indent_compact_text(std::string_view compact);

}  // namespace qz::json
