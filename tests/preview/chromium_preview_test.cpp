// The preview in a real Chromium, when one is installed (the default tier
// runs the same paths against the fake engine).

#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>

#include "core/json/codec.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/shell/chromium_page_engine.hpp"
#include "preview/loopback_http.hpp"
#include "preview/preview_browser.hpp"
#include "preview/preview_state.hpp"
#include "preview/preview_window.hpp"
#include "preview/screenshot.hpp"
#include "support/block_on.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::preview {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
    "<!doctype html><title>app</title><body><script>console.warn('careful'); "
    "setTimeout(function () { location.href = 'qz-ipc://action/screenshot'; }, 1500);</script></body>";

// Opt-in: a browser reaches outside servers of its own at start, so this
// runs only where QUILLARBOR_REAL_CHROMIUM is set, inside a network namespace
// of its own (unshare -n).
TEST(ChromiumPreviewTest, PageConsoleScreenshotsAndClose) {
  const char* opted_in = std::getenv("QUILLARBOR_REAL_CHROMIUM");
  if (opted_in == nullptr || *opted_in == '\0') GTEST_SKIP() << "QUILLARBOR_REAL_CHROMIUM is not set";
  if (!shell::find_chromium(platform::augmented_path())) GTEST_SKIP() << "chromium is not installed";
  qz::testing::ScopedTempDir temp;
  qz::testing::ScopedEnv data("QUILLARBOR_APP_DATA_DIR", temp.path().string());
  testing::LoopbackHttp server(kPage);
  auto runtime = rt::Runtime::start(4);
  shell::ApplicationHandle app;
  auto events = std::make_shared<qz::testing::RecordedEvents>();
  app.set_event_sink(events);
  PreviewState preview(temp.path() / ".quillarbor");
  preview.page_engine = make_preview_page_engine();
  preview.screenshot_folder = temp.path() / "shots";

  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  auto opened = qz::testing::block_on(runtime->executor(),
                                      open_preview_window(app, preview,
                                                          {.url = url,
                                                           .project_name = "app",
                                                           .project_path = "/p/app",
                                                           .width = std::nullopt,
                                                           .height = std::nullopt}));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_NE(app.get_window("preview"), nullptr);
  EXPECT_EQ(app.get_window("preview")->title(), "Quillarbor Preview \u2014 app");

  ASSERT_TRUE(events->wait_for("preview-console-entry ", 20s).has_value());
  EXPECT_NE(events->payloads_of("preview-console-entry").front().find("careful"), std::string::npos);
  EXPECT_NE(qz::testing::read_text_file(temp.path() / ".quillarbor" / "preview-console.log").find("careful"),
            std::string::npos);

  auto shot = capture_preview_screenshot(preview);
  ASSERT_TRUE(shot.has_value()) << shot.error();
  EXPECT_EQ(qz::testing::read_text_file(*shot).substr(1, 3), "PNG");
  ASSERT_TRUE(events->wait_for("preview-screenshot-taken ", 20s).has_value());
  EXPECT_EQ(url, *preview.open_window.lock()->get()->page->url());  // the page stayed

  ASSERT_TRUE(qz::testing::block_on(runtime->executor(), close_preview_window(app, preview)).has_value());
  EXPECT_EQ(events->payloads_of("preview-window-closed").size(), 1U);
}
}  // namespace
}  // namespace qz::preview
