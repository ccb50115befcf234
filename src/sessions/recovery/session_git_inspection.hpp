#pragma once
// The git state of a session's checkout as the recovery panel shows it, and
// the checkout's git directory (where index.lock, MERGE_HEAD and a rebase in
// progress are found). Git runs through the contained runner, 10 s each; a
// git failure leaves its field null and is not reported. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sessions/recovery/session_recovery_records.hpp"

namespace qz::sessions {

// `<checkout>/.git` when it is a folder; else the path named by the
// "gitdir:" line of a `.git` file (a relative one taken from the checkout);
// nothing when neither.
[[nodiscard]] std::optional<std::filesystem::path> resolve_checkout_git_dir(const std::filesystem::path& checkout);

// No checkout (or an empty one): every field null or false. A checkout that
// is not an existing folder adds "The session's checkout directory no longer
// exists on disk." to `warnings` and only names the path.
[[nodiscard]] sessions::SessionDiagnosticsGit inspect_session_git(const std::optional<std::string>& checkout,
                                                                 std::vector<std::string>& warnings);

}  // namespace qz::sessions
