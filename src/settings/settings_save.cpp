/*
 * Merges an incoming settings record with the one on disk and writes the result. save_app_settings
 * and update_app_settings both take the settings locks, read the stored record inside them and
 * hand old and new to store_over. That settles the workspace folders, restores what the file
 * decides, normalises the rest and stores it. The first is given a finished record, while the
 * second derives it from the stored one through a callback.
 */
#include "settings/settings_save.hpp"

#include <set>

#include "platform/fs/safe_open.hpp"
#include "settings/settings_normalize.hpp"
#include "settings/settings_store.hpp"

namespace qz::settings {
namespace {

constexpr const char* kInvalidLocationText =
    "The isolated workspace location must be an absolute, dedicated directory";

bool same_location(const std::string& a, const std::string& b) {
  return path_comparison_key(a) == path_comparison_key(b);
}

// Creates the new isolated location when it differs from the stored one,
// and settles the managed roots; fills `incoming` with both.
Result<void, std::string> settle_worktree_locations(const AppSettings& stored, AppSettings& incoming) {
  const std::optional<std::string> old_location = trim_optional_text(stored.isolated_worktree_root);
  const std::optional<std::string> new_location = trim_optional_text(incoming.isolated_worktree_root);
  if (new_location && !is_absolute_with_parent(*new_location)) return fail(std::string(kInvalidLocationText));
  // Clearing the location is no change here, as nothing needs creating. Nor is going from "/w/a"
  // to "/w/a/", since both share one comparison key.
  const bool changed = new_location && (!old_location || !same_location(*old_location, *new_location));
  if (changed) {
    if (auto created = fs::create_private_dirs(*new_location); !created.has_value()) {
      return fail("Could not create isolated workspace location '" + *new_location +
                  "': " + created.error().io.display());
    }
  }
  std::vector<std::string> candidates = stored.managed_worktree_roots;
  candidates.insert(candidates.end(), incoming.managed_worktree_roots.begin(), incoming.managed_worktree_roots.end());
  // Unlike `changed`, this also holds when the location is cleared. From "/w/a" to "/w/b" or to
  // none, "/w/a" becomes a managed root, so the folder used until now stays listed.
  if (old_location && (!new_location || !same_location(*old_location, *new_location))) {
    candidates.push_back(*old_location);
  }
  incoming.managed_worktree_roots = clean_managed_worktree_roots(candidates, new_location);
  incoming.isolated_worktree_root = new_location;
  return {};
}

}  // namespace

std::vector<std::string> clean_managed_worktree_roots(const std::vector<std::string>& candidates,
                                                      const std::optional<std::string>& location) {
  std::vector<std::string> kept;
  std::set<std::string> keys;
  for (const std::string& candidate : candidates) {
    std::optional<std::string> root = trim_optional_text(candidate);
    if (!root || !is_absolute_with_parent(*root)) continue;
    if (location && same_location(*location, *root)) continue;
    // The first spelling of a folder wins: "/w/a" then "/w/a/" keeps only "/w/a". Stored roots are
    // passed in first, so theirs survives.
    if (!keys.insert(path_comparison_key(*root)).second) continue;
    kept.push_back(std::move(*root));
  }
  return kept;
}

namespace {

// What the stored document keeps whatever the incoming record says, then the
// incoming record normalised, checked and written (both locks held).
Result<void, std::string> store_over(const std::filesystem::path& settings_path, AppSettings stored,
                                     AppSettings incoming) {
  incoming.language = normalize_language(incoming.language);
  for (const auto& [key, value] : stored.unknown_keys) incoming.unknown_keys.emplace(key, value);
  // Comes before the store, so a refused or uncreatable location returns with the incoming record
  // unwritten.
  QZ_TRY_VOID(settle_worktree_locations(stored, incoming));
  incoming.approved_tools_by_project = std::move(stored.approved_tools_by_project);
  // An empty order counts as not given, so it leaves the stored one in place.
  if (incoming.agent_display_order.empty()) incoming.agent_display_order = std::move(stored.agent_display_order);
  incoming.project_context = normalize_project_context_settings(std::move(incoming.project_context));
  // Sealed keys come from the file, never from the caller: what stays sealed
  // in the stored record are keys that could not be opened; keep them unless
  // the user set that provider again.
  incoming.api_keys_encrypted.clear();
  for (const auto& [provider, sealed] : stored.api_keys_encrypted) {
    // With a and b sealed and a new key given for a, only b's sealed entry is carried over.
    if (!incoming.api_keys.contains(provider)) incoming.api_keys_encrypted.emplace(provider, sealed);
  }
  return store_app_settings(settings_path, std::move(incoming));
}

}  // namespace

Result<void, std::string> save_app_settings(const std::filesystem::path& settings_path, AppSettings incoming,
                                            SettingsLockWait wait) {
  return with_settings_locks(
      settings_path,
      [&]() -> Result<void, std::string> {
        // Read under the locks, so no other lock holder can write between this read and the store.
        QZ_TRY(AppSettings stored, read_and_migrate_settings(settings_path));
        return store_over(settings_path, std::move(stored), std::move(incoming));
      },
      wait);
}

Result<AppSettings, std::string> update_app_settings(const std::filesystem::path& settings_path,
                                                     const std::function<void(AppSettings&)>& change,
                                                     SettingsLockWait wait) {
  AppSettings saved;
  QZ_TRY_VOID(with_settings_locks(
      settings_path,
      [&]() -> Result<void, std::string> {
        QZ_TRY(AppSettings stored, read_and_migrate_settings(settings_path));
        AppSettings changed = stored;
        // Runs with both locks held, so the callback must not save or update these settings
        // itself: it would wait for locks its own caller holds.
        change(changed);
        // Copied before the move below hands `changed` away.
        saved = changed;
        return store_over(settings_path, std::move(stored), std::move(changed));
      },
      wait));
  return saved;
}

}  // namespace qz::settings
