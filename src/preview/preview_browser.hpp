#pragma once
// The browser that shows the preview's pages: Chromium found on the
// augmented search path, each page's browser started contained (a session
// of its own, dying with the application) with its ownership recorded as a
// preview-browser group, and ended with its whole tree when the page closes.

#include <memory>

#include "platform/shell/page_engine.hpp"

namespace qz::preview {

// None when no Chromium is installed: every open then names the package.
[[nodiscard]] std::shared_ptr<shell::PageEngine> make_preview_page_engine();

}  // namespace qz::preview
