#pragma once
// Shared by the handover command files: the main database of AppState and
// the display text of a store failure.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/app_state.hpp"
#include "core/displayed_error.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"

namespace qz::commands::handover_commands_detail {

using qz::displayed;

inline Result<storage::Database*, std::string> main_database(agents::AppState& state) {
  if (!state.database) return fail(std::string("Database error: the main database is not open"));
  return state.database.get();
}

inline std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  if (!text.has_value()) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace qz::commands::handover_commands_detail
