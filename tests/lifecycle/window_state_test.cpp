#include "lifecycle/window_state.hpp"

#include <fstream>

#include "core/log/capture_logs.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/screen.hpp"
#include "splash_native/splash_state.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lifecycle {
namespace {

using log::Level;
using log::testing::CaptureLogs;

class CountingSplash : public splash_native::SplashHandle {
 public:
  void set_progress(float, std::string_view) override {}
  void close() override { ++closes; }
  int closes = 0;
};

class WindowStateTest : public ::testing::Test {
 protected:
  WindowStateTest() {
    splash_state = std::make_shared<splash_native::SplashState>(splash);
    auto paths = std::make_shared<platform::AppPaths>();
    paths->config = config.path() / "quillarbor";
    app.state().manage(paths);
  }

  std::filesystem::path file() const { return config.path() / "quillarbor" / "window-state.json"; }
  void write_file(std::string_view text) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_file() const { return qz::testing::read_text_file(file()); }
  void register_splash() { app.state().manage(splash_state); }
  void set_monitors(std::vector<shell::Monitor> monitors) {
    auto screen = std::make_shared<shell::Screen>();
    screen->set_monitors(std::move(monitors));
    app.state().manage(screen);
  }

  testing::ScopedTempDir config;
  shell::ApplicationHandle app;
  std::shared_ptr<CountingSplash> splash = std::make_shared<CountingSplash>();
  std::shared_ptr<splash_native::SplashState> splash_state;
};

// The file's exact form, and a save of the live window.
TEST_F(WindowStateTest, SaveWritesThePrettyForm) {
  auto window = app.create_window("main");
  window->set_visible(true);
  window->set_bounds({-1920, 40, 1280, 800});
  save_window_bounds(app);
  EXPECT_EQ(read_file(),
            "{\n  \"x\": -1920,\n  \"y\": 40,\n  \"width\": 1280,\n  \"height\": 800,\n  \"maximized\": false\n}");
  window->set_maximized(true);
  save_window_bounds(app);
  EXPECT_EQ(parse_window_bounds(read_file()).value(), (WindowBounds{-1920, 40, 1280, 800, true}));
}

// An exit before the window was revealed, or a window without area, must not
// replace good saved bounds with 0x0.
TEST_F(WindowStateTest, NeverSavesAnUnshownOrEmptyWindow) {
  const std::string good = format_window_bounds({10, 20, 1280, 800, false});
  write_file(good);
  auto window = app.create_window("main");
  save_window_bounds(app);  // hidden since creation, 0x0
  window->set_bounds({10, 20, 640, 480});
  save_window_bounds(app);  // has bounds, but was never shown
  EXPECT_EQ(read_file(), good);
  window->set_visible(true);
  window->set_bounds({10, 20, 0, 480});
  save_window_bounds(app);
  EXPECT_EQ(read_file(), good);
  window->set_bounds({10, 20, 640, 480});
  window->set_visible(false);  // shown once, hidden later: its bounds are real
  save_window_bounds(app);
  EXPECT_EQ(parse_window_bounds(read_file()).value(), (WindowBounds{10, 20, 640, 480, false}));
}

// Links planted at the file or at the old fixed temporary name are replaced
// or ignored, never written through; the file is owner-only.
TEST_F(WindowStateTest, SaveDoesNotFollowPlantedLinks) {
  std::filesystem::create_directories(file().parent_path());
  const auto victim = config.path() / "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, file().string() + ".tmp");
  std::filesystem::create_symlink(victim, file());
  auto window = app.create_window("main");
  window->set_visible(true);
  window->set_bounds({1, 2, 300, 400});
  save_window_bounds(app);
  EXPECT_EQ(qz::testing::read_text_file(victim), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(parse_window_bounds(read_file()).value(), (WindowBounds{1, 2, 300, 400, false}));
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Only a close request of the window labelled exactly "main" saves.
TEST_F(WindowStateTest, CloseRequestOfMainSaves) {
  auto preview = app.create_window("preview-1");
  on_main_window_event(app, *preview, shell::WindowEvent::kCloseRequested);
  save_window_bounds(app);  // no main window: nothing
  EXPECT_FALSE(std::filesystem::exists(file()));
  auto main = app.create_window("main");
  main->set_visible(true);
  main->set_bounds({0, 0, 800, 600});
  on_main_window_event(app, *main, shell::WindowEvent::kFocused);
  EXPECT_FALSE(std::filesystem::exists(file()));
  on_main_window_event(app, *main, shell::WindowEvent::kCloseRequested);
  EXPECT_TRUE(std::filesystem::exists(file()));
}

TEST(WindowBoundsFile, Reading) {
  struct Case {
    std::string_view text;
    std::optional<WindowBounds> expected;
  };
  const Case cases[] = {
      {R"({"x":1,"y":-2,"width":3,"height":4,"maximized":true})", WindowBounds{1, -2, 3, 4, true}},
      {"[5,6,7,8,false]  \n", WindowBounds{5, 6, 7, 8, false}},
      {R"({"x":1,"y":2,"width":3,"height":4,"maximized":false,"monitor":"DP-1"})", WindowBounds{1, 2, 3, 4, false}},
      {R"({"x":1,"y":2,"width":-3,"height":4,"maximized":false})", std::nullopt},
      {R"({"x":1,"y":2,"width":3,"height":4})", std::nullopt},
      {R"({"x":"1","y":2,"width":3,"height":4,"maximized":false})", std::nullopt},
      {R"({"x":1,"y":2,"width":3,"height":4,"maximized":false} x)", std::nullopt},
      {R"({"x":1,"x":1,"y":2,"width":3,"height":4,"maximized":false})", std::nullopt},
      {R"({"x":2147483648,"y":2,"width":3,"height":4,"maximized":false})", std::nullopt},
      {R"({"x":1,"y":2,"width":3,"height":4,"maximized":0})", std::nullopt},
      {"{\"x\":1,\"y\":2,\"width\":3,\"height\":4,\"maximized\":false,\"n\":\"\xFF\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_window_bounds(c.text);
    EXPECT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed.has_value() && c.expected) {
      EXPECT_EQ(*parsed, *c.expected);
    }
  }
}

// No file, or a broken one: maximised with the first-run line; the splash is
// closed and the window shown and focused either way.
TEST_F(WindowStateTest, FirstRunOpensMaximized) {
  register_splash();
  auto window = app.create_window("main");
  write_file(R"({"x":1,"y":2,"width":3,"height":4})");
  CaptureLogs logs;
  restore_window_bounds(app);
  EXPECT_TRUE(window->is_maximized());
  EXPECT_TRUE(logs.contains(Level::kInfo, "[window-state] first run \xE2\x80\x94 opening maximized"));
  EXPECT_TRUE(window->is_visible());
  EXPECT_TRUE(window->is_focused());
  EXPECT_EQ(splash->closes, 1);
}

TEST_F(WindowStateTest, MonitorRules) {
  struct Case {
    const char* name;
    WindowBounds saved;
    bool maximized;
    bool off_screen_line;
  };
  // One 1920 x 1080 monitor at the origin.
  const Case cases[] = {
      {"on screen", {100, 100, 800, 600, false}, false, false},
      {"touches the left edge only", {-800, 0, 800, 600, false}, true, true},
      {"overlaps by one pixel", {-799, -599, 800, 600, false}, false, false},
      {"saved maximised anywhere", {5000, 5000, 800, 600, true}, true, false},
  };
  set_monitors({{0, 0, 1920, 1080}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = app.create_window("main");
    window->set_maximized(false);
    window->set_bounds({});
    write_file(format_window_bounds(c.saved));
    CaptureLogs logs;
    restore_window_bounds(app);
    EXPECT_EQ(window->is_maximized(), c.maximized);
    EXPECT_EQ(logs.contains(Level::kInfo, "[window-state] saved bounds are off-screen"), c.off_screen_line);
    if (!c.maximized) {
      EXPECT_EQ(window->bounds(), (shell::WindowBounds{c.saved.x, c.saved.y, static_cast<int>(c.saved.width),
                                                       static_cast<int>(c.saved.height)}));
    }
    EXPECT_TRUE(logs.messages().empty() || c.off_screen_line);
  }
}

// A monitor that is gone sends a window saved on it back to maximised; with
// no monitor information the saved geometry is applied unchecked.
TEST_F(WindowStateTest, LeftMonitorGoneAndUnknownMonitors) {
  auto window = app.create_window("main");
  write_file(format_window_bounds({-1500, 100, 1200, 700, false}));
  restore_window_bounds(app);  // no Screen registered
  EXPECT_EQ(window->bounds(), (shell::WindowBounds{-1500, 100, 1200, 700}));
  set_monitors({{0, 0, 1920, 1080}});
  restore_window_bounds(app);
  EXPECT_TRUE(window->is_maximized());
}

// Revealing twice closes the splash once; without a main window the splash
// still closes.
TEST_F(WindowStateTest, SplashClosesOnce) {
  register_splash();
  restore_window_bounds(app);
  EXPECT_EQ(splash->closes, 1);
  auto window = app.create_window("main");
  restore_window_bounds(app);
  EXPECT_EQ(splash->closes, 1);
  EXPECT_TRUE(window->is_visible());
}

}  // namespace
}  // namespace qz::lifecycle
