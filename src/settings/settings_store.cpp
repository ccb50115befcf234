#include "settings/settings_store.hpp"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "core/environment_keyed_memo.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "platform/dirs/app_paths.hpp"
#include "platform/fs/abandoned_temporaries.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"
#include "settings/narrow_readers.hpp"
#include "settings/settings_cache.hpp"
#include "settings/settings_document.hpp"
#include "settings/settings_normalize.hpp"
#include "storage/secret_box/secret_box.hpp"

namespace qz::settings {
namespace {

constexpr const char* kSettingsStoreLogTarget = "quillarbor_lib::commands::settings";

// The settings writer's temporaries: "." + the file's name + ".", then six
// letters and digits. The form holds a view of `prefix`.
std::string settings_temporary_prefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

fs::DrawnName settings_temporary_form(std::string_view prefix) {
  return fs::DrawnName{prefix, 6, fs::kLettersAndDigits, ""};
}

// The text of settings.json; nullopt when the file does not exist. Any other
// failure (a permission, a link loop) is an error: taking it for a missing
// file would let the next save replace the user's settings with defaults.
// The error is the system's own text, as every caller passes it on.
Result<std::optional<std::string>, std::string> read_settings_text(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text.has_value()) {
    if (text.error().os_code() == ENOENT) return std::optional<std::string>();
    return fail(text.error().io.display());
  }
  if (!is_valid_utf8(*text)) return fail(std::string("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*text));
}

struct UnsealResult {
  bool found_plain_key = false;
  bool logged_warning = false;  // a sealed entry did not open
};

// apiKeysEncrypted → apiKeys, plain keys over them. Entries that do not open
// stay sealed in apiKeysEncrypted (see the header).
UnsealResult unseal_api_keys(AppSettings& settings, storage::SecretBox& box) {
  UnsealResult result;
  TextMap sealed = std::move(settings.api_keys_encrypted);
  TextMap plain = std::move(settings.api_keys);
  settings.api_keys_encrypted.clear();
  settings.api_keys.clear();
  for (auto& [provider, stored] : sealed) {
    auto opened = box.open_text(stored);
    if (opened.has_value()) {
      settings.api_keys.insert_or_assign(provider, std::move(*opened));
    } else {
      QZ_LOG_WARN(kSettingsStoreLogTarget, "decrypt failed for api key '{}': {}", provider,
                  opened.error().display());
      result.logged_warning = true;
      settings.api_keys_encrypted.insert_or_assign(provider, std::move(stored));
    }
  }
  for (auto& [provider, value] : plain) {
    if (value.empty()) continue;
    result.found_plain_key = true;
    settings.api_keys_encrypted.erase(provider);
    settings.api_keys.insert_or_assign(provider, std::move(value));
  }
  return result;
}

// Replaces documentation prompts that still hold an old built-in text.
bool migrate_documentation_prompts(AppSettings& settings) {
  bool changed = false;
  const auto current = default_documentation_prompts();
  for (const auto& [category, legacy] : legacy_documentation_prompts()) {
    auto stored = settings.documentation_prompts.find(std::string(category));
    if (stored == settings.documentation_prompts.end() || stored->second != legacy) continue;
    auto replacement = current.find(std::string(category));
    if (replacement == current.end()) continue;
    stored->second = replacement->second;
    changed = true;
  }
  return changed;
}

// Shared, so that a load (every prompt makes one) reads the path without
// copying it; it is resolved again only when the environment it was read
// from changes.
std::shared_ptr<const std::filesystem::path> resolved_settings_path() {
  static auto* memo = new core::EnvironmentKeyedMemo<std::filesystem::path>();  // never destroyed
  return memo->get([](const core::RecordingLookup& getenv) {
    const std::optional<std::filesystem::path> dir = platform::resolve_app_paths(getenv).data;
    return (dir ? *dir : std::filesystem::path(".")) / "settings.json";
  });
}

// One read of the file: the document, and whether the read logged a warning
// (a sealed key that did not open, a migration rewrite that failed). Such a
// read is not kept: the next load reads again, and warns again.
struct SettingsRead {
  AppSettings settings;
  bool logged_warning = false;
};

Result<SettingsRead, std::string> read_settings_once(const std::filesystem::path& path) {
  QZ_TRY(std::optional<std::string> text, read_settings_text(path));
  if (!text) return SettingsRead{default_app_settings(), false};
  QZ_TRY(AppSettings settings, read_app_settings(*text));
  settings.language = normalize_language(settings.language);
  settings.project_context = normalize_project_context_settings(std::move(settings.project_context));

  storage::SecretBox& box = storage::process_secret_box();
  const UnsealResult keys = unseal_api_keys(settings, box);
  const bool rirud_uvi_pending = !settings.rirud_uvi_opt_in_migrated;
  if (rirud_uvi_pending) {
    settings.rirud_uvi_enabled = false;
    settings.rirud_uvi_opt_in_migrated = true;
  }
  const bool prompts_changed = migrate_documentation_prompts(settings);
  if (!keys.found_plain_key && !rirud_uvi_pending && !prompts_changed) {
    return SettingsRead{std::move(settings), keys.logged_warning};
  }

  AppSettings sealed = settings;
  QZ_TRY_VOID(seal_api_keys(sealed, box));
  if (auto written = write_settings_file(path, sealed); !written.has_value()) {
    QZ_LOG_WARN(kSettingsStoreLogTarget, "settings migration rewrite failed: {}", written.error());
    return SettingsRead{std::move(settings), true};
  }
  if (keys.found_plain_key) {
    QZ_LOG_INFO(kSettingsStoreLogTarget, "migrated {} plaintext api key(s) to encrypted-at-rest",
                sealed.api_keys_encrypted.size());
  }
  if (rirud_uvi_pending) QZ_LOG_INFO(kSettingsStoreLogTarget, "migrated Rirud-Uvi settings to explicit opt-in");
  if (prompts_changed) {
    QZ_LOG_INFO(kSettingsStoreLogTarget, "migrated untouched documentation prompts to professional defaults");
  }
  return SettingsRead{std::move(settings), keys.logged_warning};
}

}  // namespace

std::filesystem::path settings_file_path() { return *resolved_settings_path(); }

std::vector<std::filesystem::path> remove_interrupted_settings_writes(const std::filesystem::path& settings_path) {
  std::vector<std::filesystem::path> removed;
  const std::filesystem::path folder =
      settings_path.has_parent_path() ? settings_path.parent_path() : std::filesystem::path(".");
  const fs::UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return removed;
  const std::string prefix = settings_temporary_prefix(settings_path);
  for (const auto& name : fs::remove_abandoned_temporaries_of(folder_fd.get(), settings_temporary_form(prefix))) {
    removed.push_back(folder / name);
  }
  return removed;
}

Result<void, std::string> write_settings_file(const std::filesystem::path& path, const AppSettings& settings) {
  if (path.has_parent_path()) {
    if (auto created = fs::create_private_dirs(path.parent_path()); !created.has_value()) {
      return fail(created.error().io.display());
    }
  }
  const std::string text = settings_file_text(settings);
  if (!path.has_filename()) return fail(std::string("Settings path has no parent directory"));
  const std::string prefix = settings_temporary_prefix(path);
  if (auto written = fs::write_file_atomically_named(path, text, settings_temporary_form(prefix), 0600,
                                                     fs::Persistence::kDurable, "settings_write.temporary_filled");
      !written.has_value()) {
    // A temporary that cannot be made is named; past it, the system's text
    // is the whole message.
    const fs::FileError& error = written.error();
    return fail(error.step == "cannot create" ? error.display() : error.io.display());
  }
  forget_cached_settings();
  reset_supervised_git_switch_cache();
  return {};
}

Result<void, std::string> seal_api_keys(AppSettings& settings, storage::SecretBox& box) {
  TextMap plain = std::move(settings.api_keys);
  settings.api_keys.clear();
  TextMap sealed;
  for (const auto& [provider, stored] : settings.api_keys_encrypted) {
    if (!plain.contains(provider)) sealed.emplace(provider, stored);
  }
  for (const auto& [provider, value] : plain) {
    if (value.empty()) continue;
    auto text = box.seal_text(value);
    if (!text.has_value()) return fail(text.error().display());
    sealed.insert_or_assign(provider, std::move(*text));
  }
  settings.api_keys_encrypted = std::move(sealed);
  return {};
}

Result<AppSettings, std::string> read_and_migrate_settings(const std::filesystem::path& path) {
  QZ_TRY(SettingsRead read, read_settings_once(path));
  return std::move(read.settings);
}

Result<void, std::string> store_app_settings(const std::filesystem::path& path, AppSettings settings) {
  settings.language = normalize_language(settings.language);
  QZ_TRY_VOID(seal_api_keys(settings, storage::process_secret_box()));
  return write_settings_file(path, settings);
}

Result<void, std::string> with_settings_locks(const std::filesystem::path& path,
                                              const std::function<Result<void, std::string>()>& body,
                                              SettingsLockWait wait) {
  auto guard = settings_mutex().lock();
  if (!guard.has_value()) return fail(std::string(kSettingsLockPoisonedText));
  auto file_lock = lock_settings_file(path, wait);
  if (!file_lock.has_value()) return fail("Could not lock settings: " + file_lock.error());
  return body();
}

Result<AppSettings, std::string> load_app_settings() { return load_app_settings(settings_file_path()); }

Result<AppSettings, std::string> load_app_settings(const std::filesystem::path& path) {
  QZ_TRY(std::shared_ptr<const AppSettings> shared, load_shared_app_settings(path));
  return AppSettings(*shared);
}

Result<AppSettings, std::string> load_app_settings_for_interface() {
  QZ_TRY(AppSettings loaded, load_app_settings());
  loaded.api_keys_encrypted.clear();
  return loaded;
}

Result<std::shared_ptr<const AppSettings>, std::string> load_shared_app_settings() {
  return load_shared_app_settings(*resolved_settings_path());
}

Result<std::shared_ptr<const AppSettings>, std::string> load_shared_app_settings(const std::filesystem::path& path) {
  // Every load takes both settings locks, as a read-modify-write does: it
  // waits for another holder and fails as the locks fail. Under them, a file
  // still at the version the kept document was read from is not read again;
  // any other version is read, and kept only when the read was quiet.
  std::shared_ptr<const AppSettings> loaded;
  QZ_TRY_VOID(with_settings_locks(path, [&]() -> Result<void, std::string> {
    if ((loaded = cached_settings_while_missing(path))) return {};
    const std::optional<SettingsFileVersion> before = settings_file_version(path);
    if (before && (loaded = cached_settings(path, *before))) return {};
    QZ_TRY(SettingsRead read, read_settings_once(path));
    loaded = std::make_shared<const AppSettings>(std::move(read.settings));
    // A migration that rewrote the file, or an editor writing it without the
    // locks, moved the version: the next load reads again.
    if (const auto after = settings_file_version(path);
        !read.logged_warning && before && after && *before == *after) {
      remember_settings(path, *after, loaded);
    }
    return {};
  }));
  return loaded;
}

}  // namespace qz::settings
