#pragma once
// The names of a cabinet's folders: the rule that turns a typed name into a
// folder name, the case-number rules and the case folder derived from a
// number, and the practice locales.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::practice {

enum class PracticeLocale { kRomanian, kGerman, kGeneric };

[[nodiscard]] Result<PracticeLocale, std::string> parse_practice_locale(std::string_view text);
[[nodiscard]] std::string_view practice_locale_text(PracticeLocale locale);

// The folder name for a typed name, or why there is none. Names that start
// with "." are refused too: the listing never shows dot folders, so such a
// client would be created and never seen again.
[[nodiscard]] Result<std::string, std::string> sanitize_folder_name(std::string_view name);

// Not empty, not "." or "..", no "/" or "\": one component that stays inside
// the folder it is joined to.
[[nodiscard]] bool is_plain_folder_name(std::string_view name);

// The components of a name read as a Windows path: a drive or share
// prefix, a leading separator and every piece between separators ("/" or
// "\\"), empty and "." pieces after the first not counted. A share prefix is
// made of backslashes only: "//dir/name" is a root and two names, as this
// system joins it. A name of one component that is not ".", ".." or a root
// alone names an entry directly inside the folder it is joined to.
[[nodiscard]] std::size_t windows_path_components(std::string_view text);

[[nodiscard]] bool is_romanian_case_number(std::string_view text);
[[nodiscard]] Result<void, std::string> validate_case_number(std::string_view number, PracticeLocale locale);
[[nodiscard]] std::string case_number_slug(std::string_view number);

[[nodiscard]] std::filesystem::path case_folder_path(const std::filesystem::path& root, std::string_view client_folder,
                                                     std::string_view slug);
[[nodiscard]] std::filesystem::path case_json_path(const std::filesystem::path& root, std::string_view client_folder,
                                                   std::string_view slug);

}  // namespace qz::practice
