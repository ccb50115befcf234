#include "commands/shell/native_menu.hpp"

#include "platform/opener/system_opener.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::commands {

namespace native_menu_detail {

using shell::MenuEntry;

MenuEntry standard(std::string role) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::kStandard;
  entry.role = std::move(role);
  return entry;
}
MenuEntry separator() {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::kSeparator;
  return entry;
}
MenuEntry text(std::string_view id, std::string_view label) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::kText;
  entry.id = std::string(id);
  entry.text = std::string(label);
  return entry;
}
MenuEntry submenu(std::string label, std::vector<MenuEntry> children) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::kSubmenu;
  entry.text = std::move(label);
  entry.children = std::move(children);
  return entry;
}

Result<void, std::string> set_update_entry(const shell::ApplicationHandle& app, std::string label) {
  auto* menu = app.state().try_get<shell::ApplicationMenu>();
  if (menu == nullptr) return fail(std::string("No app menu found"));
  // An id that is missing, or that names no plain text entry, changes nothing.
  if (!menu->find(kCheckForUpdatesId)) return {};
  menu->set_text(kCheckForUpdatesId, std::move(label));
  menu->set_enabled(kCheckForUpdatesId, true);
  return {};
}

}  // namespace native_menu_detail

std::vector<shell::MenuEntry> build_native_menu(std::string_view version) {
  using namespace native_menu_detail;
  MenuEntry about = standard("about");
  about.text = "About Quillarbor";
  about.about = shell::AboutMetadata{
      "Quillarbor",
      std::string(version),
      std::string(version),
      {"Quillarbor"},
      "A native desktop workspace for the Claude Code, OpenAI Codex, OpenCode, and Grok Build CLIs.",
      std::string(kProductWebsite),
      std::string(kProductWebsiteLabel)};
  return {
      submenu("Quillarbor", {about, separator(), text(kCheckForUpdatesId, kCheckForUpdatesText), separator(),
                             standard("services"), separator(), standard("hide"), standard("hide_others"),
                             standard("show_all"), separator(), standard("quit")}),
      submenu("File", {standard("close_window")}),
      submenu("Edit", {standard("undo"), standard("redo"), separator(), standard("cut"), standard("copy"),
                       standard("paste"), standard("select_all")}),
      submenu("View", {standard("fullscreen")}),
      submenu("Window", {standard("minimize"), standard("maximize")}),
      submenu("Help", {text(kHelpWebsiteId, "Quillarbor Help")}),
  };
}

UrlOpener system_url_opener() {
  return [opener = opener::make_system_opener()](std::string_view url) { (void)opener->open_url(url); };
}

void handle_menu_event(const shell::ApplicationHandle& app, std::string_view entry_id, const UrlOpener& opener) {
  if (entry_id == kCheckForUpdatesId) {
    app.emit_json(kOpenUpdateModalEvent, "null");
  } else if (entry_id == kHelpWebsiteId) {
    opener(kProductDocsUrl);
  }
}

boost::asio::awaitable<Result<void, std::string>> enable_update_menu_item(shell::ApplicationHandle app,
                                                                          std::string version) {
  co_return native_menu_detail::set_update_entry(app, "Restart to Update (v" + version + ")...");
}

boost::asio::awaitable<Result<void, std::string>> disable_update_menu_item(shell::ApplicationHandle app) {
  co_return native_menu_detail::set_update_entry(app, std::string(kCheckForUpdatesText));
}

boost::asio::awaitable<Result<void, std::string>> set_native_chrome(std::shared_ptr<shell::Window> window,
                                                                    shell::ApplicationHandle app, bool hidden) {
  window->set_native_chrome(!hidden);
  if (auto* menu = app.state().try_get<shell::ApplicationMenu>()) menu->set_menu_bar_shown(window->label(), !hidden);
  co_return Result<void, std::string>{};
}

}  // namespace qz::commands
