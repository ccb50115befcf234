#pragma once
// The language of the native start-up texts (splash and setup status),
// chosen once at the very beginning of the start-up, before the data
// directory is migrated and before the settings subsystem is used.
//
// Sources in order: the top-level `language` string of settings.json in the
// data directory (only exactly "en", "ro" or "de" after trimming and
// lower-casing count), then the environment variables LC_ALL, LC_MESSAGES,
// LANGUAGE and LANG, each split at ":". Every failure is skipped silently;
// the default is English.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace qz::lifecycle {

// 0 English, 1 Romanian, 2 German.
using LocaleIndex = std::uint8_t;

// The language part of a tag (before the first "-", ".", ":", "@" or "_"),
// case-insensitively "en", "ro" or "de"; nothing otherwise.
[[nodiscard]] std::optional<LocaleIndex> parse_locale_tag(std::string_view tag);

// Reads the environment through `getenv` (null: unset).
using EnvReader = std::function<const char*(const char* name)>;

[[nodiscard]] LocaleIndex ui_locale_index_from(const std::optional<std::filesystem::path>& data_dir,
                                               const EnvReader& getenv);

// With the data directory (AppPaths::data) and the process environment.
[[nodiscard]] LocaleIndex ui_locale_index(const std::optional<std::filesystem::path>& data_dir);

}  // namespace qz::lifecycle
