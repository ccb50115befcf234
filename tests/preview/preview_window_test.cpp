/*
 * Drives the preview window from opening to closing against a fake page engine, a real
 * multi-threaded runtime and a temporary folder. Tests act in two ways: they call the window
 * functions and wait for the result, or they make the fake page log, navigate or close and then
 * watch the events, the console store, the log file and the opener. Work set off by the page
 * finishes on runtime threads, so those tests wait with `eventually` or `wait_for`. A short sleep
 * precedes checks that something did not happen.
 */
#include "preview/preview_window.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/json/codec.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/opener/opener.hpp"
#include "preview/console_log_file.hpp"
#include "preview/fake_page_engine.hpp"
#include "preview/preview_state.hpp"
#include "preview/screenshot.hpp"
#include "preview/toolbar_actions.hpp"
#include "support/block_on.hpp"
#include "support/eventually.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::preview {
namespace {

using namespace std::chrono_literals;
using qz::testing::eventually;

// Takes the place of the system opener and keeps each URL it is asked to open. The mutex is needed
// because toolbar actions can call it from a runtime thread while the test thread polls `urls()`.
class RecordingOpener final : public opener::Opener {
 public:
  Result<void, opener::OpenerError> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    urls_.emplace_back(url);
    return {};
  }
  // Paths succeed without being recorded, so `urls()` counts URL requests alone.
  Result<void, opener::OpenerError> open_path(const std::filesystem::path&) override { return {}; }
  boost::asio::awaitable<Result<void, opener::OpenerError>> reveal_path(std::filesystem::path) override {
    co_return Result<void, opener::OpenerError>{};
  }
  // Returns a copy made under the lock, so the caller can compare it while further URLs arrive.
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask drops the
// file type bits; if lstat fails, the zeroed struct gives 0 and the EXPECT records the path.
mode_t permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

std::string encoded(std::string_view text) {
  std::string out;
  // Unsigned, because std::isalnum is undefined for the negative values a plain char can hold.
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Joins the fake engine, the event recorder and the opener to one application handle and one
// PreviewState. `SetUp` has to run before `open`, since it is what gives `preview_` its engine and
// its screenshot folder.
class PreviewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.set_event_sink(events_);
    // Cast to the interface, so that it is managed as an Opener and not as a RecordingOpener.
    app_.state().manage(std::static_pointer_cast<opener::Opener>(opener_));
    preview_.page_engine = engine_;
    preview_.screenshot_folder = temp_.path() / "shots";
  }
  // Ends a window that a test left open while the members are still alive. A test that has closed
  // its window already is fine, as closing without one succeeds.
  void TearDown() override { (void)run(close_preview_window(app_, preview_)); }

  // Blocks the test thread until the coroutine has finished on the runtime's executor, so the next
  // line of a test sees its effects.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qz::testing::block_on(runtime_->executor(), std::move(task));
  }
  Result<void, std::string> open(std::string url = "http://localhost:5173/", std::optional<int> width = std::nullopt,
                                 std::optional<int> height = std::nullopt) {
    return run(open_preview_window(
        app_, preview_,
        {.url = std::move(url), .project_name = "app", .project_path = "/p/app", .width = width, .height = height},
        kFastPolling));
  }
  std::size_t closed_events() { return events_->payloads_of("preview-window-closed").size(); }

  // Short enough for a 100 ms sleep to span several polls: after the first 10 ms there is room for
  // about four ticks of 20 ms.
  static constexpr PollingTimings kFastPolling{.first_wait = 10ms, .tick = 20ms, .after_presence_check = 1ms};
  qz::testing::ScopedTempDir temp_;
  std::shared_ptr<testing::FakePageEngine> engine_ = std::make_shared<testing::FakePageEngine>();
  // Outlives the runtime, whose tasks (the polling task) reach it.
  PreviewState preview_{temp_.path() / ".quillarbor"};
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(4);
  shell::ApplicationHandle app_;
  std::shared_ptr<qz::testing::RecordedEvents> events_ = std::make_shared<qz::testing::RecordedEvents>();
  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
};

TEST_F(PreviewWindowTest, OpenShowsTheTitledPageAndCloseEmitsOnce) {
  // Gives a width but no height, so the height checked below is the default of 768.
  ASSERT_TRUE(open("http://localhost:5173/", 1280).has_value());
  auto page = engine_->last();
  EXPECT_EQ(page->options().width, 1280);
  EXPECT_EQ(page->options().height, 768);
  EXPECT_EQ(page->options().init_script, console_bridge_script());
  auto window = app_.get_window("preview");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Quillarbor Preview \u2014 app");
  EXPECT_TRUE(window->is_visible());
  EXPECT_EQ(run(focus_preview_window(preview_)).value(), true);

  ASSERT_TRUE(run(navigate_preview(preview_, "http://localhost:5173/about")).has_value());
  EXPECT_EQ(page->url().value(), "http://localhost:5173/about");
  ASSERT_TRUE(run(refresh_preview(preview_)).has_value());

  ASSERT_TRUE(run(close_preview_window(app_, preview_)).has_value());
  EXPECT_TRUE(page->closed());
  EXPECT_EQ(app_.get_window("preview"), nullptr);
  std::this_thread::sleep_for(100ms);  // several ticks of the (cancelled) polling task
  // The payload is the project path as JSON text, hence the quotes inside the raw string.
  EXPECT_EQ(events_->payloads_of("preview-window-closed"), std::vector<std::string>{R"("/p/app")"});
  // Closing clears the project path, while a refused address leaves it set, as the next test
  // shows.
  EXPECT_FALSE(preview_.preview_project_path.lock()->has_value());
}

// A replaced window goes without a close event; a refused address still
// replaces it, and only http and https pages are shown.
TEST_F(PreviewWindowTest, ReplacingAndRefusedAddresses) {
  ASSERT_TRUE(open().has_value());
  auto first = engine_->last();
  // Seeds the store so that the size of 0 below proves that replacing the window empties it.
  preview_.console_entries.lock()->append({{.level = "warn", .ts = "t", .msg = "old", .url = "u"}});
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "not a url"}) {
    auto refused = open(url);
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error(), "Only http and https addresses can be previewed: " + url);
  }
  EXPECT_TRUE(first->closed());
  // Still 1 after three refused addresses: the address is checked before the engine is asked for a
  // page.
  EXPECT_EQ(engine_->opened(), 1U);
  EXPECT_EQ(app_.get_window("preview"), nullptr);
  EXPECT_EQ(preview_.console_entries.lock()->size(), 0U);
  EXPECT_EQ(*preview_.preview_project_path.lock(), "/p/app");
  EXPECT_EQ(closed_events(), 0U);

  ASSERT_TRUE(open().has_value());
  ASSERT_TRUE(open("https://localhost:5174/").has_value());
  EXPECT_EQ(engine_->opened(), 3U);
  // Gives the polling tasks of the replaced windows time to report a missing window, which they
  // must not do.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closed_events(), 0U);

  auto navigated = run(navigate_preview(preview_, "ftp://host/file"));
  EXPECT_EQ(navigated.error(), "Only http and https addresses can be previewed: ftp://host/file");
}

TEST_F(PreviewWindowTest, WithoutAWindowOrAnEngine) {
  // Refresh, navigate and screenshot need a window and fail without one; focus answers false, and
  // close counts as done.
  EXPECT_EQ(run(refresh_preview(preview_)).error(), "Preview window not open");
  EXPECT_EQ(run(navigate_preview(preview_, "http://localhost:1/")).error(), "Preview window not open");
  EXPECT_EQ(run(focus_preview_window(preview_)).value(), false);
  EXPECT_TRUE(run(close_preview_window(app_, preview_)).has_value());
  EXPECT_EQ(capture_preview_screenshot(preview_).error(), "Preview window not open");

  engine_->refuse(true);
  EXPECT_EQ(open().error(), "Failed to create preview window: no display");
  // No engine at all is a different failure from an engine that refuses: the message then has to
  // mention chromium.
  preview_.page_engine = nullptr;
  EXPECT_TRUE(open().error().starts_with("Failed to create preview window: ")) << open().error();
  EXPECT_NE(open().error().find("chromium"), std::string::npos);
}

// The polling task carries the page's warnings and errors to the interface
// and every entry into the store and the log file, and restores a lost bridge.
TEST_F(PreviewWindowTest, ConsoleEntriesTravelFromThePage) {
  ASSERT_TRUE(open().has_value());
  auto page = engine_->last();
  page->log("warn", "careful");
  page->log("log", "quiet");
  page->log("error", "broken");
  // All three entries reach the store, but the plain `log` one is not sent as an event. The events
  // are read right after this wait, so they must have gone out by the time the store holds the
  // third entry.
  ASSERT_TRUE(eventually([&] { return preview_.console_entries.lock()->size() == 3; }));
  const auto entries = events_->payloads_of("preview-console-entry");
  ASSERT_EQ(entries.size(), 2U);
  // A stack the page did not supply is still written, as null.
  EXPECT_EQ(entries[0], R"({"level":"warn","ts":"2026-12-19T10:00:00.000Z","msg":"careful",)"
                        R"("url":"http://localhost:5173/","stack":null})");
  const auto log_file = temp_.path() / ".quillarbor" / kConsoleLogFileName;
  // A wait of its own, because a full store does not mean that the file has been written yet.
  ASSERT_TRUE(eventually([&] { return qz::testing::read_text_file(log_file).find("broken") != std::string::npos; }));
  EXPECT_EQ(permission_bits(log_file), 0600U);

  page->lose_bridge();
  // The next entry is logged after the bridge is back, since without it the page has no way to
  // hand the entry over.
  ASSERT_TRUE(eventually([&] { return page->reinjections() == 1; }));
  page->log("error", "after");
  ASSERT_TRUE(eventually([&] { return preview_.console_entries.lock()->size() == 4; }));
  EXPECT_EQ(preview_.console_entries.lock()->entries().back().msg, "after");
}

// The user closing the browser window is the window's close request; the
// polling task, still live, reports the missing window once more.
TEST_F(PreviewWindowTest, UserClosingTheWindowIsReported) {
  ASSERT_TRUE(open().has_value());
  engine_->last()->user_closes();
  // Needs no wait: the window is gone as soon as the close request has been handled.
  EXPECT_EQ(app_.get_window("preview"), nullptr);
  ASSERT_TRUE(eventually([&] { return closed_events() == 2; }));
  // Leaves time for a third report, which would mean that the polling task goes on after finding
  // the window missing.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closed_events(), 2U);
}

TEST_F(PreviewWindowTest, ToolbarNavigationsAreTakenAndCancelled) {
  ASSERT_TRUE(open().has_value());
  auto page = engine_->last();
  // The result tells the page whether to go on: true for an ordinary address, false for a qz-ipc
  // one, which is taken as an action and must not load.
  EXPECT_TRUE(page->page_navigates("http://localhost:5173/next"));

  EXPECT_FALSE(page->page_navigates("qz-ipc://action/screenshot"));
  ASSERT_TRUE(events_->wait_for("preview-screenshot-taken ", 30s).has_value());
  const auto path = json::decode_text<std::string>(events_->payloads_of("preview-screenshot-taken").front()).value();
  const std::filesystem::path shot(path);
  EXPECT_EQ(shot.parent_path(), temp_.path() / "shots");
  EXPECT_TRUE(shot.filename().string().starts_with("quillarbor-screenshot-")) << path;
  EXPECT_EQ(shot.extension(), ".png");
  // Screenshots can show private content, so the file is for its owner alone, and so is the
  // folder.
  EXPECT_EQ(permission_bits(shot), 0600U);
  EXPECT_EQ(permission_bits(shot.parent_path()), 0700U);
  EXPECT_EQ(qz::testing::read_text_file(shot).substr(0, 4), "\x89PNG");

  // The non-ASCII character checks that the text survives percent-encoding, JSON decoding and
  // encoding again.
  const std::string logs = "[ERROR] x \u00e9";
  EXPECT_FALSE(page->page_navigates("qz-ipc://action/console_to_chat?data=" +
                                    encoded(R"({"action":"console_to_chat","logs":")" + logs + R"("})")));
  ASSERT_TRUE(events_->wait_for("preview-console-to-chat ", 30s).has_value());
  EXPECT_EQ(events_->payloads_of("preview-console-to-chat").front(), json::encode_text(logs));

  // The path decides the action; only http and https addresses are opened.
  EXPECT_FALSE(page->page_navigates("qz-ipc://action/open?data=" +
                                    encoded(R"({"action":"close","url":"HTTP://LocalHost:5173"})")));
  EXPECT_FALSE(page->page_navigates("qz-ipc://action/open?data=" + encoded(R"({"action":"open","url":"file:///x"})")));
  ASSERT_TRUE(eventually([&] { return opener_->urls().size() == 1; }));
  // Gives the file address time to turn up, should it have been let through.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(opener_->urls(), std::vector<std::string>{"http://localhost:5173/"});

  EXPECT_FALSE(page->page_navigates("qz-ipc://action/close"));
  ASSERT_TRUE(eventually([&] { return app_.get_window("preview") == nullptr; }));
  // At least one, not exactly one: the polling task may report the missing window as well, as it
  // does when the user closes it.
  EXPECT_GE(closed_events(), 1U);
}

// Pages that reach the application's events use the same actions.
TEST_F(PreviewWindowTest, PageEventsCarryActionsAndBatches) {
  ASSERT_TRUE(open().has_value());
  // The unknown member `extra` does not stop the action.
  app_.emit_json("preview-toolbar-action", R"({"action":"screenshot","extra":1})");
  ASSERT_TRUE(events_->wait_for("preview-screenshot-taken ", 30s).has_value());
  app_.emit_json("preview-toolbar-action", R"({"url":"http://localhost:1/"})");  // no action: ignored
  app_.emit_json("preview-console-batch",
                 R"([{"level":"warn","ts":"t","msg":"w","url":"u"},{"level":"Error","ts":"t","msg":"e","url":"u"}])");
  app_.emit_json("preview-console-batch", R"([{"level":"warn","ts":"t","url":"u"}])");  // no msg: dropped whole
  ASSERT_TRUE(eventually([&] { return preview_.console_entries.lock()->size() == 2; }));
  // Both entries of the valid batch are stored, but `Error` with a capital is not taken for
  // `error`, so just the `warn` entry becomes an event.
  EXPECT_EQ(events_->payloads_of("preview-console-entry").size(), 1U);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(preview_.console_entries.lock()->size(), 2U);
  EXPECT_TRUE(opener_->urls().empty());
}

TEST_F(PreviewWindowTest, ScreenshotRefusals) {
  ASSERT_TRUE(open().has_value());
  auto page = engine_->last();
  page->set_minimized(true);
  EXPECT_EQ(capture_preview_screenshot(preview_).error(), "Cannot screenshot minimized window");
  page->set_minimized(false);
  page->set_width(0);
  EXPECT_EQ(capture_preview_screenshot(preview_).error(), "Invalid screenshot dimensions: 0x768");
  // The folder is not created until the window has passed the checks, so a refusal leaves nothing
  // on disk.
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "shots"));
  page->set_width(1024);
  auto first = capture_preview_screenshot(preview_);
  auto second = capture_preview_screenshot(preview_);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Two screenshots taken in quick succession must get different names, or the second would
  // overwrite the first.
  EXPECT_NE(*first, *second);
}

// After a load that failed the window still has a page to take, and a
// reload asks for the address that failed again.
TEST_F(PreviewWindowTest, AfterARefusedLoadScreenshotsAndRefreshRetry) {
  ASSERT_TRUE(open().has_value());
  auto page = engine_->last();
  const std::string address = "http://localhost:5199/";
  page->refuse(address, true);
  EXPECT_EQ(run(navigate_preview(preview_, address)).error(), "Failed to navigate: net::ERR_CONNECTION_REFUSED");
  ASSERT_TRUE(capture_preview_screenshot(preview_).has_value());
  // The refresh goes to the address that failed, not back to the page shown before; the prefix
  // names the operation and the rest is the engine's error.
  EXPECT_EQ(run(refresh_preview(preview_)).error(), "Failed to refresh: net::ERR_CONNECTION_REFUSED");

  page->refuse(address, false);
  // Read before the refresh, so that the check below proves exactly one new load.
  const int loads = page->loads();
  ASSERT_TRUE(run(refresh_preview(preview_)).has_value());
  EXPECT_EQ(page->loads(), loads + 1);
  EXPECT_EQ(*page->url(), address);
}

// The scheme is matched without regard to case and extra slashes before the action are dropped,
// but a trailing slash stays part of the name. In the data, %20 and + both become a space, the
// first `data` wins over later ones, and a malformed escape such as %zz is kept as it stands. An
// ordinary address that merely contains a qz-ipc one is no action.
TEST(QzIpcActionTest, ReadsTheActionFromThePathAndTheFirstDataParameter) {
  struct Case {
    std::string address;
    std::optional<NavigationAction> expected;
  } cases[] = {
      {"qz-ipc://action/close", NavigationAction{"close", std::nullopt}},
      {"QZ-IPC://action//screenshot", NavigationAction{"screenshot", std::nullopt}},
      {"qz-ipc://action/screenshot/", NavigationAction{"screenshot/", std::nullopt}},
      {"qz-ipc://action/open?x=1&data=a%20b+c&data=second", NavigationAction{"open", "a b c"}},
      {"qz-ipc://action/open?data=%zz", NavigationAction{"open", "%zz"}},
      {"http://localhost:5173/qz-ipc://action/close", std::nullopt},
      {"about:blank", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(qz_ipc_action(c.address), c.expected);
  }
}

}  // namespace
}  // namespace qz::preview
