/*
 * Maps a status to its log name by position, so kNames must follow the enum's order.
 */
#include "preview/dev_server_status.hpp"

#include <array>

namespace qz::preview {

std::string_view debug_name(DevServerStatus status) {
  constexpr std::array<std::string_view, 5> kNames = {"Starting", "Scanning", "Probing", "Detected", "Failed"};
  return kNames.at(static_cast<std::size_t>(status));
}

}  // namespace qz::preview
