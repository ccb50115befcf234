#pragma once
// The open preview window: the Window object the interface lists and the
// page shown in it, with the project it belongs to.

#include <atomic>
#include <memory>
#include <string>

#include "platform/shell/application_handle.hpp"
#include "platform/shell/page_engine.hpp"
#include "platform/shell/window.hpp"

namespace qz::preview {

inline constexpr const char* kPreviewWindowLabel = "preview";

struct OpenPreview {
  std::shared_ptr<shell::Window> window;
  std::shared_ptr<shell::PageView> page;
  std::string project_path;
  // The bearer token of the callback routes for this window: random, handed
  // only to this window's documents inside their injected bridge, and no
  // longer accepted once another window replaces this one.
  std::string callback_token;
  // Set once the window's close request went out (one preview-window-closed per window).
  std::atomic<bool> close_requested{false};
};

}  // namespace qz::preview
