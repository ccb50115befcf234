#pragma once
// The console bridge: the page script every document of the preview window
// runs before its own scripts. It records console calls, uncaught errors and
// unhandled rejections into `window.__QZ_CONSOLE_BUFFER` (drained by the
// polling task) and `window.__QZ_CONSOLE_LOG` (its own drawer), at most 500
// each; lays the toolbar over the page; and posts the toolbar's actions to
// the approval server's preview routes, with the window's callback token,
// when the window was opened with the server's port. Without a port or a
// token, or when the post cannot be made (a page the server's origin rule
// refuses), an action goes as a navigation to
// "qz-ipc://action/<name>?data=<json>" that the window's navigation hook
// takes and cancels.
//
// The polling task's scripts come with it: each returns its result by value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::preview {

// The install guard statement; the re-injection removes it.
inline constexpr std::string_view kBridgeInstallGuard = "if (window.__QZ_CONSOLE_BRIDGE) return;";

[[nodiscard]] std::string_view console_bridge_script();

// What a preview window's documents run first: with the approval server's
// port, the lines "window.__QZ_CALLBACK_PORT = <port>;" and
// "window.__QZ_CALLBACK_TOKEN = <token as a JSON string>;" before the bridge,
// which takes the token into its own closure and deletes the global before
// any script of the page can read it; without a port the bridge alone.
[[nodiscard]] std::string preview_injection_text(std::optional<std::uint16_t> callback_port,
                                                 std::string_view callback_token);

// Marks a page whose buffer is gone for re-injection.
[[nodiscard]] std::string_view bridge_presence_script();
// Installs the bridge again (guard removed) where the presence check marked it.
[[nodiscard]] const std::string& bridge_reinjection_script();
// Takes every buffered entry at once: the array of entries, [] when none.
[[nodiscard]] std::string_view console_drain_script();

}  // namespace qz::preview
