/*
 * Keeps the menu tree and the set of windows whose menu bar is detached, both guarded by one
 * mutex. Lookups and edits by id take the lock and then go through `find_locked`, which walks the
 * tree depth first. Readers get copies, so no pointer into the tree outlives the lock.
 */
#include "platform/shell/app_menu.hpp"

namespace qz::shell {

namespace app_menu_detail {

MenuEntry* find_in(std::vector<MenuEntry>& entries, std::string_view id) {
  for (auto& entry : entries) {
    // Matches text entries alone, so an id set on a submenu or standard entry is not found; with
    // duplicate ids the first in depth-first order wins.
    if (entry.kind == MenuEntry::Kind::kText && entry.id == id) return &entry;
    if (entry.kind == MenuEntry::Kind::kSubmenu) {
      if (MenuEntry* found = find_in(entry.children, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace app_menu_detail

std::vector<MenuEntry> ApplicationMenu::entries() const {
  std::lock_guard lock(mutex_);
  return top_level_;
}

MenuEntry* ApplicationMenu::find_locked(std::string_view id) { return app_menu_detail::find_in(top_level_, id); }

std::optional<MenuEntry> ApplicationMenu::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const MenuEntry* entry = const_cast<ApplicationMenu*>(this)->find_locked(id);
  if (entry == nullptr) return std::nullopt;
  return *entry;
}

bool ApplicationMenu::set_text(std::string_view id, std::string text) {
  std::lock_guard lock(mutex_);
  MenuEntry* entry = find_locked(id);
  if (entry == nullptr) return false;
  entry->text = std::move(text);
  return true;
}

bool ApplicationMenu::set_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(mutex_);
  MenuEntry* entry = find_locked(id);
  if (entry == nullptr) return false;
  entry->enabled = enabled;
  return true;
}

bool ApplicationMenu::shows_menu_bar(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return !detached_.contains(label);
}

void ApplicationMenu::set_menu_bar_shown(std::string_view label, bool shown) {
  std::lock_guard lock(mutex_);
  if (shown) {
    // Showing a window that was not detached changes nothing.
    if (auto it = detached_.find(label); it != detached_.end()) detached_.erase(it);
  } else {
    detached_.emplace(label);
  }
}

}  // namespace qz::shell
