#pragma once
// Bringing a few settings into their canonical, bounded form whenever the
// document is read or stored, so that hand-edited or outdated files cannot
// carry an unsupported language, out-of-range context budgets or a model the
// chosen provider does not offer. Pure functions, but for the comparison
// of folders, which resolves links.

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_sections.hpp"

namespace qz::settings {

// "en", "ro" or "de" (trimmed, ASCII lower-cased); "system" for anything else.
[[nodiscard]] std::string normalize_language(std::string_view language);

// Budgets clamped into their ranges; with AI enrichment on, the provider
// settled to anthropic/openai/gemini and the model to one it offers.
[[nodiscard]] ProjectContextConfig normalize_project_context_settings(ProjectContextConfig config);

// The form in which two configured folders are compared: the folder the text
// names, links and "." / ".." resolved as far as the folders exist (the rest
// as written), without trailing slashes. Linux names are case-sensitive and
// a backslash is part of a name, so neither is folded. Reads the file system.
[[nodiscard]] std::string path_comparison_key(std::string_view path);

// Trimmed of Unicode white space; absent when nothing is left.
[[nodiscard]] std::optional<std::string> trim_optional_text(const std::optional<std::string>& text);

// An absolute path that names a folder below the root ("/" itself has no
// parent to be dedicated in).
[[nodiscard]] bool is_absolute_with_parent(std::string_view path);

}  // namespace qz::settings
