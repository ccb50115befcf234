#pragma once
// The main window's saved geometry, `window-state.json` in the application
// configuration directory.
//
// The file is written whenever the main window is about to close and at the
// exit request, and applied when the interface is ready: restoring sets the
// saved geometry on the still hidden main window (maximised on a first run,
// with an unreadable file, or when the saved rectangle lies on no monitor),
// closes the native splash and shows and focuses the window. Nothing is kept
// in memory; no error reaches a caller.
//
// Saves run on the main loop; a restore runs on the main loop (frontend_ready)
// or on a runtime worker (the splash safety net).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "platform/shell/window_event.hpp"

namespace qz::shell {
class ApplicationHandle;
class Window;
struct Monitor;
}  // namespace qz::shell

namespace qz::lifecycle {

// Physical pixels: the outer frame's top-left corner and the inner (client) size.
struct WindowBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

inline constexpr std::string_view kWindowStateFileName = "window-state.json";

// The configuration directory (AppPaths::config from the registry) joined
// with window-state.json; nothing when there is none.
[[nodiscard]] std::optional<std::filesystem::path> window_state_path(const shell::ApplicationHandle& app);

// The file's text: the five keys pretty-printed with two-space indentation,
// no newline after the closing brace.
[[nodiscard]] std::string format_window_bounds(const WindowBounds& bounds);

// Exactly one JSON object (or array of the five values) followed only by
// whitespace; all five keys required, each in its type's range; unknown keys
// ignored, a repeated key an error.
Result<WindowBounds, json::JsonError> parse_window_bounds(std::string_view text);

// Whether the saved rectangle overlaps some monitor with a positive area.
[[nodiscard]] bool overlaps_any_monitor(const WindowBounds& bounds, const std::vector<shell::Monitor>& monitors);

// Replaces the file atomically (0600) with the main window's bounds; does
// nothing when the window was never shown, or is not maximized and has no
// area.
void save_window_bounds(const shell::ApplicationHandle& app);
void restore_window_bounds(const shell::ApplicationHandle& app);

// The application-wide window-event listener: saves the bounds when the
// window labelled exactly "main" is asked to close. Never prevents the close.
void on_main_window_event(const shell::ApplicationHandle& app, const shell::Window& window, shell::WindowEvent event);

}  // namespace qz::lifecycle

namespace qz::json {
template <>
struct RecordTraits<lifecycle::WindowBounds> {
  using R = lifecycle::WindowBounds;
  static constexpr std::string_view name = "WindowBounds";
  static constexpr auto fields = std::make_tuple(field("x", &R::x), field("y", &R::y), field("width", &R::width),
                                                 field("height", &R::height), field("maximized", &R::maximized));
};
}  // namespace qz::json
