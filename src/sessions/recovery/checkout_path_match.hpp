#pragma once
// Whether two path texts name the same checkout, for matching a session's
// workspace with the workspaces that handover and merge-integration runs
// hold. Trailing slashes are ignored; when both paths resolve, their
// canonical forms (links followed) are compared byte for byte, otherwise the
// texts are. Letter case and backslashes count, as they do on Linux.
// Blocking (resolves paths).

#include <string_view>

namespace qz::sessions {

[[nodiscard]] bool same_checkout_path(std::string_view a, std::string_view b);

}  // namespace qz::sessions
