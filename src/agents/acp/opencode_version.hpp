#pragma once
// The OpenCode version read and its verdict against the one release the ACP
// integration is verified with (1.17.18). Shared by the managed-session
// version gate and the installation probe.

#include <optional>
#include <string>
#include <string_view>

namespace qz::agents::acp {

inline constexpr std::string_view kVerifiedOpenCodeVersion = "1.17.18";

enum class OpenCodeVersionSupport { kSupported, kUntestedNewer, kUnsupportedOld, kNotInstalled };

// `Supported`, `UntestedNewer`, `UnsupportedOld`, `NotInstalled`.
[[nodiscard]] std::string_view debug_name(OpenCodeVersionSupport support);
// "supported", "untested_newer", "unsupported_old", "not_installed".
[[nodiscard]] std::string_view json_text(OpenCodeVersionSupport support);

// `<path> --version` (10 s limit, its group killed at the limit): the
// trimmed standard output, nothing when it cannot run, fails or prints only
// white space. Blocking.
[[nodiscard]] std::optional<std::string> read_opencode_version(const std::string& executable);

// The last white-space separated word that reads as a version number (see
// codex::extract_version_token for one word's rule).
[[nodiscard]] std::optional<std::string> extract_version_number(std::string_view text);

// No version or no semantic version: UntestedNewer; before 1.17.18 (its
// pre-releases included): UnsupportedOld; after it: UntestedNewer.
[[nodiscard]] OpenCodeVersionSupport classify_opencode_version(const std::optional<std::string>& parsed_version);

}  // namespace qz::agents::acp
