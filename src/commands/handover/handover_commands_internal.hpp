#pragma once
// Shared by the handover command files: the display text of a store failure
// and optional texts as views.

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

inline std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  if (!text.has_value()) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace qz::commands::handover_commands_detail
