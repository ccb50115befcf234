#pragma once
// The console bridge: the page script every document of the preview window
// runs before its own scripts. It records console calls, uncaught errors and
// unhandled rejections into `window.__QZ_CONSOLE_BUFFER` (drained by the
// polling task) and `window.__QZ_CONSOLE_LOG` (its own drawer), at most 500
// each; lays the toolbar over the page; and sends the toolbar's actions as a
// navigation to "qz-ipc://action/<name>?data=<json>" that the window's
// navigation hook takes and cancels. The page is never given a way to reach
// the core's loopback servers.
//
// The polling task's scripts come with it: each returns its result by value.

#include <string>
#include <string_view>

namespace qz::preview {

// The install guard statement; the re-injection removes it.
inline constexpr std::string_view kBridgeInstallGuard = "if (window.__QZ_CONSOLE_BRIDGE) return;";

[[nodiscard]] std::string_view console_bridge_script();

// Marks a page whose buffer is gone for re-injection.
[[nodiscard]] std::string_view bridge_presence_script();
// Installs the bridge again (guard removed) where the presence check marked it.
[[nodiscard]] const std::string& bridge_reinjection_script();
// Takes every buffered entry at once: the array of entries, [] when none.
[[nodiscard]] std::string_view console_drain_script();

}  // namespace qz::preview
