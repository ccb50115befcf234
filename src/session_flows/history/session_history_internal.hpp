#pragma once
// What the session list, transcript and deletion commands share inside the
// session flows: their log target.

#include <string_view>

namespace qz::session_flows {

inline constexpr std::string_view kSessionHistoryLogTarget = "quillarbor_lib::commands::session";

}  // namespace qz::session_flows
