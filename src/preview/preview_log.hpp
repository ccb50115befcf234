#pragma once
// The log target of the live preview's commands and tasks (most texts begin
// with "[preview] "); the port detector logs under its own.

#include <string_view>

namespace qz::preview {

inline constexpr std::string_view kPreviewLogTarget = "quillarbor_lib::commands::preview";
inline constexpr std::string_view kPortDetectorLogTarget = "quillarbor_lib::preview::port_detector";

}  // namespace qz::preview
