#pragma once
// The settings document as text: reading `settings.json` into AppSettings
// and writing it back.
//
// Reading runs straight on the pull reader, so the first fault in document
// order is the one reported, with its position ("invalid type: floating
// point `14.0`, expected u32 at line 1 column 16"); a refused string is
// quoted whole, and "-0" is the integer 0. Writing gives the members
// in declaration order, leaves out the twelve per-project maps and lists
// when they are empty, and puts the kept unknown keys last.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "settings/app_settings.hpp"

namespace qz::settings {

// The record of a whole document, or the reader's error text.
Result<AppSettings, std::string> read_app_settings(std::string_view text);

// The file layout: two spaces per level, no line feed at the end.
[[nodiscard]] std::string settings_file_text(const AppSettings& settings);

// The same members without any whitespace (the get_settings reply).
[[nodiscard]] std::string settings_compact_text(const AppSettings& settings);

}  // namespace qz::settings
