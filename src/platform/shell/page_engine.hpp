#pragma once
// PageEngine: the page-showing layer beside the Window objects, for windows
// that show an outside web page (the live preview). A PageView is one open
// page in a window of its own: it navigates, reports its URL, evaluates a
// script in its main frame and returns the result by value, takes a PNG of
// the page itself (never of the screen), and tells whether it is minimized.
//
// The initialization script runs in the main frame of every new document
// before the page's own scripts (frames inside the page never get it).
// Navigations the page asks for itself reach `navigation_requested` first;
// one it answers false to is cancelled and the page stays where it is.
// `gone` fires once when the page's window goes away without close() (the
// user closed it, the engine ended): the window's close request.
//
// Every call blocks until the engine answered: call it from the blocking
// pool. Texts of failures are the engine's own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/shell/window.hpp"

namespace qz::shell {

struct PageOpenOptions {
  std::string url;
  std::string title;
  std::string init_script;
  int width = 1024;
  int height = 768;
  int min_width = 400;
  int min_height = 300;
};

struct PageEvents {
  // The page asks to go to `url` (a script's navigation); false cancels it.
  std::function<bool(const std::string& url)> navigation_requested;
  std::function<void()> gone;
};

class PageView {
 public:
  virtual ~PageView() = default;
  // A load that fails is an error with the engine's text, and the window
  // then shows the engine's own page for it (which a snapshot takes).
  virtual Result<void, std::string> navigate(const std::string& url) = 0;
  // The address the window shows; after a load that failed, the address that
  // failed, never the engine's own error page.
  virtual Result<std::string, std::string> url() = 0;
  // The script's completion value (a promise is awaited), JSON by value.
  virtual Result<json::Value, std::string> evaluate(const std::string& script) = 0;
  // PNG bytes of what the page shows.
  virtual Result<std::string, std::string> snapshot_png() = 0;
  virtual Result<bool, std::string> is_minimized() = 0;
  virtual Result<WindowBounds, std::string> bounds() = 0;
  virtual Result<void, std::string> focus() = 0;
  // Ends the page and its window; no `gone` follows. Idempotent.
  virtual void close() = 0;
};

class PageEngine {
 public:
  virtual ~PageEngine() = default;
  virtual Result<std::unique_ptr<PageView>, std::string> open(const PageOpenOptions& options, PageEvents events) = 0;
};

}  // namespace qz::shell
