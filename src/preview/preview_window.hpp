#pragma once
// The preview window: one page engine window labelled "preview", titled
// "Quillarbor Preview — <project>", showing a dev server's http or https
// page with the console bridge injected into every document, its
// navigations passed to the toolbar hook, and one polling task per open.
// Opening another replaces it without a preview-window-closed for the old
// one; a close request (the commands, the toolbar, the user closing the
// browser window) emits preview-window-closed with the project path once.
//
// Texts: "Only http and https addresses can be previewed: <url>",
// "Failed to create preview window: <reason>", "Preview window not open",
// "Failed to refresh: <reason>", "Failed to navigate: <reason>".

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "preview/preview_polling.hpp"

namespace qz::preview {

class PreviewState;

inline constexpr std::string_view kPreviewWindowClosedEvent = "preview-window-closed";

struct PreviewOpenRequest {
  std::string url;
  std::string project_name;
  std::string project_path;
  std::optional<int> width;
  std::optional<int> height;
};

boost::asio::awaitable<Result<void, std::string>> open_preview_window(shell::ApplicationHandle app,
                                                                     PreviewState& preview,
                                                                     PreviewOpenRequest request,
                                                                     PollingTimings timings = {});
// True when a window exists and took the focus.
boost::asio::awaitable<Result<bool, std::string>> focus_preview_window(PreviewState& preview);
boost::asio::awaitable<Result<void, std::string>> refresh_preview(PreviewState& preview);
boost::asio::awaitable<Result<void, std::string>> navigate_preview(PreviewState& preview, std::string url);
boost::asio::awaitable<Result<void, std::string>> close_preview_window(shell::ApplicationHandle app,
                                                                      PreviewState& preview);

// The window's close request: preview-window-closed (once per window), then
// the page and its window gone. Nothing without a window. Blocking.
void request_preview_close(const shell::ApplicationHandle& app, PreviewState& preview);
// Whether `token` is the open window's callback token (no window: never).
[[nodiscard]] bool is_preview_callback_token(PreviewState& preview, std::string_view token);
// Cancels the polling task (a fresh token in its place) and forgets the project.
void reset_preview_polling(PreviewState& preview);

}  // namespace qz::preview
