#pragma once
// The application's native menu as the shell keeps it: a tree of entries
// (submenus, separators, custom text entries with ids, and standard entries
// whose text and action belong to the shell), shown as the menu bar of every
// window unless a window's menu bar is detached. Registered as managed
// state once the menu is built; every method is callable from any thread.

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qz::shell {

struct AboutMetadata {
  std::string name;
  std::string version;
  std::string short_version;
  std::vector<std::string> authors;
  std::string comments;
  std::string website;
  std::string website_label;
};

struct MenuEntry {
  enum class Kind : std::uint8_t { kSubmenu, kSeparator, kText, kStandard };
  Kind kind = Kind::kText;
  std::string id;     // custom entries only
  std::string text;   // submenus and custom entries; the About entry's text
  std::string role;   // standard entries: "about", "quit", "copy", ...
  bool enabled = true;
  std::optional<AboutMetadata> about;  // the standard About entry
  std::vector<MenuEntry> children;     // submenus
};

class ApplicationMenu {
 public:
  explicit ApplicationMenu(std::vector<MenuEntry> top_level) : top_level_(std::move(top_level)) {}

  [[nodiscard]] std::vector<MenuEntry> entries() const;
  // The entry with this id anywhere in the tree.
  [[nodiscard]] std::optional<MenuEntry> find(std::string_view id) const;
  // Change a custom text entry; false when no text entry has the id.
  bool set_text(std::string_view id, std::string text);
  bool set_enabled(std::string_view id, bool enabled);

  // Whether the window `label` shows the menu as its menu bar (true unless detached).
  [[nodiscard]] bool shows_menu_bar(std::string_view label) const;
  void set_menu_bar_shown(std::string_view label, bool shown);

 private:
  MenuEntry* find_locked(std::string_view id);

  mutable std::mutex mutex_;
  std::vector<MenuEntry> top_level_;
  std::set<std::string, std::less<>> detached_;
};

}  // namespace qz::shell
