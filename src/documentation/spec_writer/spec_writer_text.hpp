#pragma once
// Small text helpers the spec writer's files share. Pure.

#include <filesystem>
#include <string>
#include <string_view>

namespace qz::documentation {

// ASCII letters lower-cased, every other byte kept.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// `written` relative to the vault root, or whole when it does not lie below it.
[[nodiscard]] std::string vault_relative_path(const std::filesystem::path& vault_root,
                                              const std::filesystem::path& written);

}  // namespace qz::documentation
