#pragma once
// save_app_settings: the one way a whole AppSettings replaces settings.json
// (update_settings, the Claude CLI override and later the remote-access
// commands). A read-modify-write under both settings locks: the stored
// document is read, what the incoming record must not change or does not
// know is carried over, the rest is normalised and checked, a new isolated
// worktree location is created, and the result is sealed and written.
//
// Carried over from the stored document: `approvedToolsByProject` (only its
// own command changes it), `agentDisplayOrder` when the incoming one is
// empty, unknown keys the incoming record lacks, sealed API keys that could
// not be opened, and every valid managed worktree root (plus the previous
// isolated location when it changes).
//
// Failure texts: "Settings file lock is poisoned", "Could not lock settings:
// …", the read's own text, "The isolated workspace location must be an
// absolute, dedicated directory", "Could not create isolated workspace
// location '<path>': <reason>", and the writer's or the secret box's text.
// Blocks the calling thread.

#include <filesystem>
#include <functional>
#include <string>

#include "core/result.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_lock.hpp"

namespace qz::settings {

Result<void, std::string> save_app_settings(const std::filesystem::path& settings_path, AppSettings incoming,
                                            SettingsLockWait wait = {});

// One section's change: the stored document is read, `change` applied to it
// and the result saved as save_app_settings saves, all under both locks, so a
// save landing in between cannot be reverted. Answers the document as
// changed. The same failure texts.
Result<AppSettings, std::string> update_app_settings(const std::filesystem::path& settings_path,
                                                     const std::function<void(AppSettings&)>& change,
                                                     SettingsLockWait wait = {});

// The managed roots kept from `candidates`: trimmed, valid, not the current
// location, first of each location only.
[[nodiscard]] std::vector<std::string> clean_managed_worktree_roots(const std::vector<std::string>& candidates,
                                                                    const std::optional<std::string>& location);

}  // namespace qz::settings
