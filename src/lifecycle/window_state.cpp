/*
 * Keeps the main window's place between runs: a close request writes the live bounds to a small
 * JSON file, and the next start reads them back. Restoring falls back to a maximized window when
 * nothing usable is saved or the saved rectangle lies outside the known monitors. It also makes
 * the change from splash to main window, so it has to run even when there are no bounds to apply.
 * Saving and restoring both find the file through window_state_path.
 */
#include "lifecycle/window_state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/screen.hpp"
#include "splash_native/splash_state.hpp"

namespace qz::lifecycle {

namespace window_state_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::window_state";
constexpr std::string_view kMainLabel = "main";

// Adds as unsigned because signed overflow is undefined. A corrupt file with x at 2147483647 and
// width 1 thus wraps to -2147483648 instead.
std::int32_t wrapping_add(std::int32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// No path, no file and unparsable text all come back as nothing, which the restore treats as a
// first run.
std::optional<WindowBounds> read_saved_bounds(const shell::ApplicationHandle& app) {
  const auto path = window_state_path(app);
  if (!path) return std::nullopt;
  auto text = fs::read_file(*path);
  if (!text.has_value()) return std::nullopt;
  auto bounds = parse_window_bounds(*text);
  if (!bounds.has_value()) return std::nullopt;
  return *bounds;
}

}  // namespace window_state_detail

std::optional<std::filesystem::path> window_state_path(const shell::ApplicationHandle& app) {
  const auto* paths = app.state().try_get<platform::AppPaths>();
  if (paths == nullptr || !paths->config) return std::nullopt;
  return *paths->config / kWindowStateFileName;
}

std::string format_window_bounds(const WindowBounds& b) {
  // Doubled braces are fmt's escape for literal ones. The keys written here must stay the ones
  // that parse_window_bounds decodes.
  return fmt::format("{{\n  \"x\": {},\n  \"y\": {},\n  \"width\": {},\n  \"height\": {},\n  \"maximized\": {}\n}}",
                     b.x, b.y, b.width, b.height, b.maximized);
}

Result<WindowBounds, json::JsonError> parse_window_bounds(std::string_view text) {
  return json::decode_text<WindowBounds>(text);
}

// All comparisons are strict, so touching edges do not overlap: on a monitor from x 0 with width
// 1920, a window at x 1920 is outside and one at 1919 is inside. An empty list gives false.
bool overlaps_any_monitor(const WindowBounds& b, const std::vector<shell::Monitor>& monitors) {
  using window_state_detail::wrapping_add;
  for (const auto& m : monitors) {
    if (m.y < wrapping_add(b.y, b.height) && m.x < wrapping_add(b.x, b.width) && b.x < wrapping_add(m.x, m.width) &&
        b.y < wrapping_add(m.y, m.height)) {
      return true;
    }
  }
  return false;
}

void save_window_bounds(const shell::ApplicationHandle& app) {
  using namespace window_state_detail;
  const auto window = app.get_window(kMainLabel);
  // A window that never appeared (an exit during start-up) has no bounds of
  // the user's; writing them would replace good ones with nothing.
  if (!window || !window->was_shown()) return;
  const bool maximized = window->is_maximized();
  const shell::WindowBounds live = window->bounds();
  // A size of nothing is not the user's, but a maximized window's size is
  // never read back: its flag is saved even where the shell gives it none.
  if (!maximized && (live.width <= 0 || live.height <= 0)) return;
  const auto path = window_state_path(app);
  if (!path) return;
  (void)fs::create_private_dirs(path->parent_path());  // a failure shows in the write
  // A maximized window may get here with a negative size, which would turn into a huge unsigned
  // number without the clamp to 0.
  const WindowBounds bounds{live.x, live.y, static_cast<std::uint32_t>(std::max(live.width, 0)),
                            static_cast<std::uint32_t>(std::max(live.height, 0)), maximized};
  // Mode 0600 lets only the owner read and write the file. A failed write is logged and otherwise
  // ignored, so it does not hold up closing.
  if (auto written = fs::write_file_atomically(*path, format_window_bounds(bounds), 0600); !written.has_value()) {
    QZ_LOG_WARN(kLogTarget, "[window-state] could not write {}: {}", path->string(),
                std::strerror(written.error().os_code()));
  }
}

void restore_window_bounds(const shell::ApplicationHandle& app) {
  using namespace window_state_detail;
  if (const auto window = app.get_window(kMainLabel)) {
    const auto saved = read_saved_bounds(app);
    if (!saved) {
      QZ_LOG_INFO(kLogTarget, "[window-state] first run \xE2\x80\x94 opening maximized");
      window->set_maximized(true);
    } else if (saved->maximized) {
      // The saved size and position are not applied in this case, which is why a maximized window
      // may be saved with a size of 0.
      window->set_maximized(true);
    } else if (const auto monitors = shell::available_monitors(app);
               monitors && !monitors->empty() && !overlaps_any_monitor(*saved, *monitors)) {
      QZ_LOG_INFO(kLogTarget, "[window-state] saved bounds are off-screen \xE2\x80\x94 opening maximized");
      window->set_maximized(true);
    } else {
      // The size first, then the position.
      shell::WindowBounds applied = window->bounds();
      // The saved size is an unsigned 32-bit number and may exceed what int holds, so it is capped
      // before the cast.
      applied.width = static_cast<int>(std::min<std::uint32_t>(saved->width, INT32_MAX));
      applied.height = static_cast<int>(std::min<std::uint32_t>(saved->height, INT32_MAX));
      window->set_bounds(applied);
      applied.x = saved->x;
      applied.y = saved->y;
      window->set_bounds(applied);
    }
  }
  // Comes after the bounds are set and before the window is shown, so the splash is closed first
  // and the window appears in its final place. It runs even without a main window.
  if (auto* splash = app.state().try_get<splash_native::SplashState>()) splash_native::close_splash(*splash);
  if (const auto window = app.get_window(kMainLabel)) {
    window->set_visible(true);
    window->set_focused(true);
  }
}

// Only a close request on the main window saves; other events and other windows are ignored. The
// bounds are read while the window still exists.
void on_main_window_event(const shell::ApplicationHandle& app, const shell::Window& window, shell::WindowEvent event) {
  if (event == shell::WindowEvent::kCloseRequested && window.label() == window_state_detail::kMainLabel) {
    save_window_bounds(app);
  }
}

}  // namespace qz::lifecycle
