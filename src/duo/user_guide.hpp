#pragma once
// The application's user guide: `user-guide.md` of the resource directory,
// handed over whole as UTF-8 text. Read again on every call, so a guide
// replaced on disk is served next time. Blocking (one file read).

#include <string>

#include "core/result.hpp"

namespace qz::duo {

inline constexpr std::string_view kUserGuideFile = "user-guide.md";

// "Failed to resolve user guide path: <why>" or "Failed to read user guide:
// <why>" ("stream did not contain valid UTF-8" for bytes that are not).
Result<std::string, std::string> read_user_guide();

}  // namespace qz::duo
