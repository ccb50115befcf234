#pragma once
// Two settings read on paths where taking the settings locks and unsealing
// the whole document would be too heavy: where isolated worktrees go, and
// whether supervised git integration is on. Both read settings.json
// directly through views that see only their own keys and never fail. The
// roots fall back to "no roots"; the switch answers "unreadable" (with a
// warning) when the file exists but cannot be read, since the guards it
// opens must not open on a read failure. Callable from any thread, also while
// another thread holds the settings locks; the writer replaces the file
// whole, so they never see half a document.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::settings {

struct WorktreeStorageSettings {
  std::optional<std::string> isolated_worktree_root;
  std::vector<std::string> managed_worktree_roots;
};

struct SupervisedGitSettings {
  bool supervised_git_integration = false;
};

// The isolated root (trimmed; absent unless an absolute path below "/") and
// the managed roots that are absolute paths below "/" (untrimmed, in order).
// A file whose metadata cannot be read gives no roots silently; one that
// exists but cannot be read or parsed gives no roots with a warning.
[[nodiscard]] WorktreeStorageSettings read_isolated_worktree_storage_settings();

// The switch as read: on, off (also when settings.json does not exist), or
// unreadable with the read's error text.
struct SupervisedGitSwitch {
  enum class State : std::uint8_t { kOn, kOff, kUnreadable };
  State state = State::kOff;
  std::string read_error;  // set when unreadable

  [[nodiscard]] bool is_on() const { return state == State::kOn; }
  [[nodiscard]] bool is_off() const { return state == State::kOff; }
  [[nodiscard]] bool is_unreadable() const { return state == State::kUnreadable; }
  friend bool operator==(const SupervisedGitSwitch&, const SupervisedGitSwitch&) = default;
};

// The switch, cached until the next write of settings.json (a read failure
// is cached too, so its warning is logged once); a reading taken while a
// write happened is answered but not cached. Guards treat "unreadable" as
// "on": they check the ledger.
[[nodiscard]] SupervisedGitSwitch read_supervised_git_integration_switch();

// Forgets the cached switch; the settings writer calls it after every write.
void reset_supervised_git_switch_cache();

}  // namespace qz::settings

namespace qz::json {

template <>
struct RecordTraits<settings::WorktreeStorageSettings> {
  using R = settings::WorktreeStorageSettings;
  static constexpr std::string_view name = "WorktreeStorageSettings";
  static constexpr auto fields =
      std::make_tuple(field("isolatedWorktreeRoot", &R::isolated_worktree_root).with_default(),
                      field("managedWorktreeRoots", &R::managed_worktree_roots).with_default());
};

template <>
struct RecordTraits<settings::SupervisedGitSettings> {
  using R = settings::SupervisedGitSettings;
  static constexpr std::string_view name = "SupervisedGitSettings";
  static constexpr auto fields =
      std::make_tuple(field("supervisedGitIntegration", &R::supervised_git_integration).with_default());
};

}  // namespace qz::json
