// The preview in a real Chromium, when one is installed (the default tier
// runs the same paths against the fake engine).

#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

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

// The response has no Content-Length, so the body ends when the connection closes. The page's
// script warns at once and, 1500 ms later, navigates to an address of the app's own scheme, which
// stands for a toolbar request rather than a real page. The delay leaves the document in place
// while the first console batch is produced.
constexpr const char* kPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
    "<!doctype html><title>app</title><body><script>console.warn('careful'); "
    "setTimeout(function () { location.href = 'qz-ipc://action/screenshot'; }, 1500);</script></body>";

// Opt-in: a browser reaches outside servers of its own at start, so these
// run only where QUILLARBOR_REAL_CHROMIUM is set, inside a network namespace
// of their own (unshare -n).
std::optional<std::string> why_no_real_chromium() {
  // getenv gives a null pointer for an unset variable, so that test has to come before the
  // dereference. A variable set to the empty string counts as not opted in, and the browser lookup
  // is reached only after the opt-in.
  const char* opted_in = std::getenv("QUILLARBOR_REAL_CHROMIUM");
  if (opted_in == nullptr || *opted_in == '\0') return "QUILLARBOR_REAL_CHROMIUM is not set";
  if (!shell::find_chromium(platform::augmented_path())) return "chromium is not installed";
  // No reason means the test may run; callers skip when the optional holds a text.
  return std::nullopt;
}

// Follows one window through its whole life against a real browser: open, a console warning that
// reaches both the event sink and the log file, a screenshot taken by a direct call, one requested
// by the page itself, and a close that is announced once.
TEST(ChromiumPreviewTest, PageConsoleScreenshotsAndClose) {
  // GTEST_SKIP returns from the function it stands in, so it has to be in the test body and not in
  // the helper. It comes first so that a skipped run starts no server, runtime or browser.
  if (auto why = why_no_real_chromium()) GTEST_SKIP() << *why;
  qz::testing::ScopedTempDir temp;
  qz::testing::ScopedEnv data("QUILLARBOR_APP_DATA_DIR", temp.path().string());
  testing::LoopbackHttp server(kPage);
  auto runtime = rt::Runtime::start(4);
  shell::ApplicationHandle app;
  auto events = std::make_shared<qz::testing::RecordedEvents>();
  // The sink is attached before the window opens, so the page's first console events cannot be
  // missed.
  app.set_event_sink(events);
  PreviewState preview(temp.path() / ".quillarbor");
  preview.page_engine = make_preview_page_engine();
  preview.screenshot_folder = temp.path() / "shots";

  // The server's port is known only at run time. The trailing slash matters: a browser reports the
  // root address with it, and the check on the page's address further down compares the two
  // strings exactly.
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  auto opened = qz::testing::block_on(runtime->executor(),
                                      open_preview_window(app, preview,
                                                          {.url = url,
                                                           .project_name = "app",
                                                           .project_path = "/p/app",
                                                           .width = std::nullopt,
                                                           .height = std::nullopt}));
  // An ASSERT leaves the test here on failure, because the lines after it dereference the window
  // that opening should have made.
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_NE(app.get_window("preview"), nullptr);
  EXPECT_EQ(app.get_window("preview")->title(), "Quillarbor Preview \u2014 app");

  ASSERT_TRUE(events->wait_for("preview-console-entry ", 20s).has_value());
  EXPECT_NE(events->payloads_of("preview-console-entry").front().find("careful"), std::string::npos);
  // The event goes out before the batch is stored and written to the log.
  const auto log = temp.path() / ".quillarbor" / "preview-console.log";
  // The loop below ends either when the text is in the log or after 20 seconds. The steady clock
  // keeps that limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (qz::testing::read_text_file(log).find("careful") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // Reads the file once more, since the loop ending does not tell which of its two conditions
  // stopped it.
  EXPECT_NE(qz::testing::read_text_file(log).find("careful"), std::string::npos);

  auto shot = capture_preview_screenshot(preview);
  ASSERT_TRUE(shot.has_value()) << shot.error();
  // A PNG file starts with the byte 0x89 followed by the letters PNG, so the three characters from
  // index 1 identify the format.
  EXPECT_EQ(qz::testing::read_text_file(*shot).substr(1, 3), "PNG");
  // The page's own timer asks for a screenshot 1.5 seconds after its script runs, well inside this
  // 20 second limit.
  ASSERT_TRUE(events->wait_for("preview-screenshot-taken ", 20s).has_value());
  EXPECT_EQ(url, *preview.open_window.lock()->get()->page->url());  // the page stayed

  ASSERT_TRUE(qz::testing::block_on(runtime->executor(), close_preview_window(app, preview)).has_value());
  EXPECT_EQ(events->payloads_of("preview-window-closed").size(), 1U);
}

// A load that fails leaves the browser's own error page in the window: a
// screenshot takes it, and a reload goes back to the address that failed
// (once something serves it), not to the error page's internal address.
TEST(ChromiumPreviewTest, AfterARefusedLoadScreenshotsWorkAndRefreshRetriesTheAddress) {
  if (auto why = why_no_real_chromium()) GTEST_SKIP() << *why;
  qz::testing::ScopedTempDir temp;
  qz::testing::ScopedEnv data("QUILLARBOR_APP_DATA_DIR", temp.path().string());
  testing::LoopbackHttp first(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<title>first</title>");
  // Outlives the runtime, whose tasks (the polling task) reach it.
  PreviewState preview(temp.path() / ".quillarbor");
  auto runtime = rt::Runtime::start(4);
  shell::ApplicationHandle app;
  preview.page_engine = make_preview_page_engine();
  preview.screenshot_folder = temp.path() / "shots";
  auto opened = qz::testing::block_on(
      runtime->executor(),
      open_preview_window(app, preview,
                          {.url = "http://127.0.0.1:" + std::to_string(first.port()) + "/",
                           .project_name = "app",
                           .project_path = "/p/app",
                           .width = std::nullopt,
                           .height = std::nullopt}));
  ASSERT_TRUE(opened.has_value()) << opened.error();

  // The port is picked while nothing listens on it and is kept in a variable, because a server has
  // to be started on the same number later in the test.
  const std::uint16_t port = testing::unserved_loopback_port();
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto refused = qz::testing::block_on(runtime->executor(), navigate_preview(preview, address));
  ASSERT_FALSE(refused.has_value());
  // The text joins the preview's own prefix with the browser's network error name, so this also
  // pins down how navigation errors are worded.
  EXPECT_EQ(refused.error(), "Failed to navigate: net::ERR_CONNECTION_REFUSED");
  auto shot = capture_preview_screenshot(preview);
  EXPECT_TRUE(shot.has_value()) << shot.error();
  // The check before it only records a failure and carries on, so the result has to be tested
  // again before it is dereferenced.
  if (shot.has_value()) EXPECT_EQ(qz::testing::read_text_file(*shot).substr(1, 3), "PNG");

  // Refused a second time, now starting from the error page, so the refresh below follows directly
  // on a failed load and not on the screenshot.
  ASSERT_FALSE(qz::testing::block_on(runtime->executor(), navigate_preview(preview, address)).has_value());
  testing::LoopbackHttp retried(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<title>retried</title>", port);
  // A server on another port would leave the address refused, and the refresh below would then
  // fail for the wrong reason.
  ASSERT_EQ(retried.port(), port);
  auto refreshed = qz::testing::block_on(runtime->executor(), refresh_preview(preview));
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
  // A lower bound and not an exact count, as a browser may send further requests of its own, such
  // as one for the page's icon.
  EXPECT_GE(retried.requests(), 1);
  const auto& page = preview.open_window.lock()->get()->page;
  EXPECT_EQ(*page->url(), address);
  auto title = page->evaluate("document.title");
  ASSERT_TRUE(title.has_value()) << title.error();
  // A result that is not a string becomes an empty one, so the test reports a mismatch and does
  // not dereference nothing.
  EXPECT_EQ(title->as_string() ? *title->as_string() : std::string(), "retried");

  ASSERT_TRUE(qz::testing::block_on(runtime->executor(), close_preview_window(app, preview)).has_value());
}

// Opening on a dev server that does not answer yet still gives the window
// (showing the browser's error page); a reload once it answers loads the page.
TEST(ChromiumPreviewTest, OpeningOnAnAddressThatDoesNotAnswerYetGivesTheWindow) {
  if (auto why = why_no_real_chromium()) GTEST_SKIP() << *why;
  qz::testing::ScopedTempDir temp;
  qz::testing::ScopedEnv data("QUILLARBOR_APP_DATA_DIR", temp.path().string());
  PreviewState preview(temp.path() / ".quillarbor");
  auto runtime = rt::Runtime::start(4);
  shell::ApplicationHandle app;
  preview.page_engine = make_preview_page_engine();
  const std::uint16_t port = testing::unserved_loopback_port();
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Nothing listens on the port at this point, yet opening has to succeed, unlike
  // navigate_preview, which reports a refused address as an error.
  auto opened = qz::testing::block_on(
      runtime->executor(), open_preview_window(app, preview,
                                               {.url = address,
                                                .project_name = "app",
                                                .project_path = "/p/app",
                                                .width = std::nullopt,
                                                .height = std::nullopt}));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // value_or(false) lets one check cover both an error from the call and an answer of false.
  EXPECT_TRUE(qz::testing::block_on(runtime->executor(), focus_preview_window(preview)).value_or(false));

  // Starts listening only after the window is open, on the very port the window was opened with,
  // so the refresh needs no new address.
  testing::LoopbackHttp served(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<title>served</title>", port);
  ASSERT_EQ(served.port(), port);
  auto refreshed = qz::testing::block_on(runtime->executor(), refresh_preview(preview));
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error();
  auto title = preview.open_window.lock()->get()->page->evaluate("document.title");
  ASSERT_TRUE(title.has_value()) << title.error();
  // The title comes from the served document, which shows that the refresh replaced the error page
  // and did not merely return without an error.
  EXPECT_EQ(title->as_string() ? *title->as_string() : std::string(), "served");

  ASSERT_TRUE(qz::testing::block_on(runtime->executor(), close_preview_window(app, preview)).has_value());
}

}  // namespace
}  // namespace qz::preview
