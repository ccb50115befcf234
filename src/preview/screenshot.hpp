#pragma once
// A screenshot of the preview page for the chat: the page itself as the
// engine renders it (never the screen, so no other window is captured),
// written as a new 0600 file "quillarbor-screenshot-{ms}-{8 hex}.png",
// created exclusively and never through a link, in a private 0700 folder.
// Blocking: call it from the blocking pool.
//
// Failures: "Preview window not open", "Cannot screenshot minimized window",
// "Invalid screenshot dimensions: {w}x{h}", the engine's text for the page's
// bounds, "screenshot capture failed: {reason}".

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::preview {

class PreviewState;

// The folder when none is configured: "quillarbor-screenshots-{uid}" in
// $TMPDIR (or /tmp), used only when it is ours at 0700.
[[nodiscard]] std::filesystem::path default_screenshot_folder();

// The PNG's path.
[[nodiscard]] Result<std::string, std::string> capture_preview_screenshot(PreviewState& preview);

}  // namespace qz::preview
