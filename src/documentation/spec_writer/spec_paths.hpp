#pragma once
// Which words of a Markdown text name project files: the spec writer looks
// up recall notes for them. Pure.

#include <string>
#include <string_view>
#include <vector>

namespace qz::documentation {

// The folder a web-view desktop shell project keeps its native side in; a
// path under it is a project path like one under "src/".
inline constexpr std::string_view kDesktopShellSourceFolder = "src-tauri/";

// Inline code spans first, then the bare words (split at white space and
// `"(),;<>` and the backtick, `.:[]{}` stripped at both ends); each path
// once, at its first place.
[[nodiscard]] std::vector<std::string> extract_spec_paths(std::string_view text);

// At least 3 bytes with a "/", no "://" and not starting with "http"; then a
// leading "/", "./" or "../", a known source folder, or a known extension.
[[nodiscard]] bool looks_like_project_path(std::string_view text);

// The same test for the source paths a saved spec says it modifies; its
// lists of folders and extensions are a little longer.
[[nodiscard]] bool looks_like_source_path(std::string_view text);

}  // namespace qz::documentation
