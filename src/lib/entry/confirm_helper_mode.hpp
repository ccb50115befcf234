#pragma once
// `quillarbor --confirm`: the terminal helper that answers the running
// application's confirmations on a machine without a display (see
// platform/confirm/confirm_helper.hpp). It finds the channel's socket the way
// the application does (its runtime folder, else its data directory) and
// never creates anything.

#include <optional>
#include <span>
#include <string_view>

namespace qz::lib {

inline constexpr std::string_view kConfirmHelperFlag = "--confirm";

// Returns nullopt unless the first argument is the flag; otherwise runs the
// helper on standard input and output and returns its exit code.
std::optional<int> run_confirm_helper_mode(std::span<const char* const> args);

}  // namespace qz::lib
