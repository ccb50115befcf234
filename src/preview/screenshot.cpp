/*
 * Captures the preview page as PNG bytes and stores them in a new file, returning its path. The
 * capture checks the window's state and size before asking for the image, so nothing is written
 * unless there is a picture to save. Errors come back as text ready to show.
 */
#include "preview/screenshot.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "core/write_all.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/safe_open.hpp"
#include "preview/preview_log.hpp"
#include "preview/preview_state.hpp"
#include "preview/screenshot_failure.hpp"

namespace qz::preview {
namespace screenshot_detail {

std::uint32_t random_suffix() {
  std::uint32_t value = 0;
  // A failed or short read falls back to the process id mixed with the clock. The suffix only has
  // to make names differ; the exclusive create below settles a clash.
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<std::uint32_t>(::getpid()) ^ static_cast<std::uint32_t>(time::unix_millis());
  }
  return value;
}

Result<std::string, std::string> write_png(const std::filesystem::path& folder, const std::string& png) {
  if (auto ready = fs::ensure_private_dir(folder, fs::LooseFolder::kRefuse); !ready) {
    return fail("screenshot capture failed: " + ready.error().display());
  }
  // A clock set before 1970 would put a minus sign in the name, so it is held at 0.
  const auto millis = std::max<std::int64_t>(time::unix_millis(), 0);
  const auto path = folder / fmt::format("quillarbor-screenshot-{}-{:08x}.png", millis, random_suffix());
  // O_EXCL makes an existing name an error instead of overwriting that file.
  auto file = fs::open_no_follow(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return fail("screenshot capture failed: " + file.error().display());
  if (auto written = write_all(file->get(), png); !written) {
    // Removes the partly written image; a failure to remove is dropped so that the write's own
    // error is reported.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return fail(screenshot_failure_message(written.error()));
  }
  return path.string();
}

}  // namespace screenshot_detail

std::filesystem::path default_screenshot_folder() {
  return platform::resolve_app_paths().temp / fmt::format("quillarbor-screenshots-{}", ::getuid());
}

Result<std::string, std::string> capture_preview_screenshot(PreviewState& preview) {
  // The copied pointer keeps this preview alive during the capture, even if the state's window is
  // replaced meanwhile.
  std::shared_ptr<OpenPreview> open = *preview.open_window.lock();
  if (!open) return fail(std::string("Preview window not open"));
  // Only a definite "minimized" stops the capture; if the question itself fails, the later steps
  // decide.
  if (auto minimized = open->page->is_minimized(); minimized && *minimized) {
    return fail(std::string("Cannot screenshot minimized window"));
  }
  auto bounds = open->page->bounds();
  if (!bounds) return fail(std::move(bounds.error()));
  QZ_LOG_INFO(kPreviewLogTarget, "[preview] Screenshot of the page: {}x{}", bounds->width, bounds->height);
  if (bounds->width <= 0 || bounds->height <= 0) {
    return fail(fmt::format("Invalid screenshot dimensions: {}x{}", bounds->width, bounds->height));
  }
  auto png = open->page->snapshot_png();
  if (!png) return fail("screenshot capture failed: " + png.error());
  return screenshot_detail::write_png(preview.screenshot_folder.value_or(default_screenshot_folder()), *png);
}

}  // namespace qz::preview
