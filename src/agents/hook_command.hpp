#pragma once
// The /bin/sh command line by which an agent CLI's settings run one of our
// hook scripts; shared by every family that registers a hook.

#include <filesystem>
#include <string>
#include <string_view>

namespace qz::agents {

// `text` inside single quotes for /bin/sh.
[[nodiscard]] std::string shell_single_quoted(std::string_view text);

// `/bin/sh '<path>'`, a single quote in the path written as '\''.
[[nodiscard]] std::string hook_command(const std::filesystem::path& script);

}  // namespace qz::agents
