#pragma once
// Where the approval server's log lines go. Bodies and tool inputs are never
// logged: they may hold file contents and secrets.

#include <string_view>

#include "core/log/log.hpp"

namespace qz::approval_server {

inline constexpr std::string_view kApprovalLogTarget = "quillarbor_lib::agents::claude_code::approval_server";
inline constexpr std::string_view kSetupLogTarget = "quillarbor_lib";

}  // namespace qz::approval_server
