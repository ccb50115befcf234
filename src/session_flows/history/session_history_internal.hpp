#pragma once
// What the session list, transcript and deletion commands share inside the
// session flows: their log target and the refusal without a database.

#include <string>
#include <string_view>

namespace qz::session_flows {

inline constexpr std::string_view kSessionHistoryLogTarget = "quillarbor_lib::commands::session";

[[nodiscard]] inline std::string main_database_missing() { return "Database error: the main database is not open"; }

}  // namespace qz::session_flows
