/*
 * Builds the native menu for a fixed version, then changes it through the lifecycle commands and
 * feeds it menu clicks. The menu lives in the application's managed state, so commands, event
 * handling and the assertions look at the same object; tests that need it must install it first.
 * Clicks end either in an event for the recording sink or in a URL for an opener passed in by the
 * test, which keeps real browsers out of the run.
 */
#include "commands/shell/native_menu.hpp"

#include "commands/lifecycle/command_driver.hpp"
#include "commands/lifecycle/lifecycle_subsystem.hpp"
#include "core/json/writer.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::commands {
namespace {

// Keeps the target in brackets, so an event sent without a window label shows up as [].
class RecordingSink : public shell::EventSink {
 public:
  void deliver(std::string_view target, std::string_view event, const std::string& payload) override {
    events.push_back("[" + std::string(target) + "] " + std::string(event) + " " + payload);
  }
  std::vector<std::string> events;
};

class NativeMenuTest : public ::testing::Test {
 protected:
  NativeMenuTest() { command_testing::bind_subsystem(table, subsystems::lifecycle_subsystem()); }
  // Not part of the constructor, so a test can also run a command while no menu exists.
  void install_menu() { app.state().manage(std::make_shared<shell::ApplicationMenu>(build_native_menu("1.35.0"))); }
  std::string call(std::string_view name, std::string_view args, std::string label = "main") {
    auto outcome = command_testing::run_command(table, app, name, args, std::move(label));
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  std::string update_entry_text() const {
    // Both the menu and the entry are dereferenced unchecked, so install_menu has to come before
    // this.
    return app.state().try_get<shell::ApplicationMenu>()->find(kCheckForUpdatesId)->text;
  }

  ipc::CommandTable table;
  shell::ApplicationHandle app;
};

TEST_F(NativeMenuTest, TreeOrder) {
  const auto menu = build_native_menu("1.35.0");
  std::vector<std::string> titles;
  for (const auto& entry : menu) titles.push_back(entry.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"Quillarbor", "File", "Edit", "View", "Window", "Help"}));
  const auto& app_menu = menu[0].children;
  // A fatal check, because the lines below index into this list and into the optional about data.
  ASSERT_EQ(app_menu.size(), 11U);
  EXPECT_EQ(app_menu[0].text, "About Quillarbor");
  EXPECT_EQ(app_menu[0].about->version, "1.35.0");
  EXPECT_EQ(app_menu[2].id, "check_for_updates");
  EXPECT_EQ(app_menu[2].text, "Check for Updates...");
  EXPECT_EQ(menu[5].children[0].id, "help_website");
}

TEST_F(NativeMenuTest, UpdateEntryTexts) {
  // Runs before install_menu on purpose: without a menu the command reports an error instead of
  // succeeding silently.
  EXPECT_EQ(call("enable_update_menu_item", R"({"version":"2.0.1"})"), "err \"No app menu found\"");
  install_menu();
  EXPECT_EQ(call("disable_update_menu_item", "{}"), "ok null");  // fresh menu: nothing visible changes
  EXPECT_EQ(update_entry_text(), "Check for Updates...");
  EXPECT_EQ(call("enable_update_menu_item", R"({"version":"2.0.1"})"), "ok null");
  EXPECT_EQ(update_entry_text(), "Restart to Update (v2.0.1)...");
  EXPECT_TRUE(app.state().try_get<shell::ApplicationMenu>()->find(kCheckForUpdatesId)->enabled);
  // An empty version is accepted and inserted as it is, which leaves a bare v in the text; leaving
  // the key out is an argument error.
  EXPECT_EQ(call("enable_update_menu_item", R"({"version":""})"), "ok null");
  EXPECT_EQ(update_entry_text(), "Restart to Update (v)...");
  EXPECT_THAT(call("enable_update_menu_item", "{}"), ::testing::StartsWith("err \"invalid args `version`"));
  EXPECT_EQ(call("disable_update_menu_item", "{}"), "ok null");
  EXPECT_EQ(update_entry_text(), "Check for Updates...");
}

// The update entry emits the event in both appearances; help opens the docs;
// standard entries do nothing of ours.
TEST_F(NativeMenuTest, MenuEvents) {
  install_menu();
  auto sink = std::make_shared<RecordingSink>();
  app.set_event_sink(sink);
  std::vector<std::string> opened;
  // Captures opened by reference, so the vector must outlive the calls that use this opener.
  const UrlOpener opener = [&](std::string_view url) { opened.emplace_back(url); };
  handle_menu_event(app, "check_for_updates", opener);
  (void)call("enable_update_menu_item", R"({"version":"2.0.1"})");
  // The same id is clicked again after the text has changed to the restart wording, and the result
  // must be the same event.
  handle_menu_event(app, "check_for_updates", opener);
  handle_menu_event(app, "help_website", opener);
  handle_menu_event(app, "copy", opener);
  // Two events for two clicks on the update entry; the help and copy clicks add nothing. The empty
  // brackets mean that no single window was addressed.
  EXPECT_EQ(sink->events, (std::vector<std::string>{"[] open-update-modal null", "[] open-update-modal null"}));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://quillarbor.dev/docs"}));
}

// Hiding affects the calling window only; showing restores frame and menu bar.
TEST_F(NativeMenuTest, NativeChrome) {
  install_menu();
  auto main = app.create_window("main");
  auto preview = app.create_window("preview-1");
  // A plain pointer is enough here, since the application state keeps the menu alive for the whole
  // test.
  const auto* menu = app.state().try_get<shell::ApplicationMenu>();
  EXPECT_EQ(call("set_native_chrome", R"({"hidden":true})", "preview-1"), "ok null");
  // Hiding twice is deliberate. One later show must bring everything back, so hides are not
  // counted or nested.
  EXPECT_EQ(call("set_native_chrome", R"({"hidden":true})", "preview-1"), "ok null");
  EXPECT_FALSE(preview->has_native_chrome());
  EXPECT_FALSE(menu->shows_menu_bar("preview-1"));
  EXPECT_TRUE(main->has_native_chrome());
  EXPECT_TRUE(menu->shows_menu_bar("main"));
  EXPECT_EQ(call("set_native_chrome", R"({"hidden":false})", "preview-1"), "ok null");
  EXPECT_TRUE(preview->has_native_chrome());
  EXPECT_TRUE(menu->shows_menu_bar("preview-1"));
  EXPECT_EQ(update_entry_text(), "Check for Updates...");
  EXPECT_THAT(call("set_native_chrome", R"({"hidden":"yes"})"), ::testing::StartsWith("err \"invalid args `hidden`"));
}

}  // namespace
}  // namespace qz::commands
