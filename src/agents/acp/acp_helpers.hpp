#pragma once
// Small ACP routines that other parts call: the mode option objects of a
// session-state update and the directory walks that pick one file kind
// (wire logs "ndjson", evidence "json").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace qz::agents::acp {

// Appends {"value": name, "displayName": name, "description": ""} for each
// name, in order.
void build_mode_option_objects(const std::vector<std::string>& names, json::Array& out);

// The next entry of the listing whose extension (after the last dot of the
// file name, compared as bytes) is exactly `extension` and valid UTF-8;
// nothing once the listing has ended (it is then closed). An entry that
// cannot be read ends the listing.
[[nodiscard]] std::optional<std::filesystem::path> next_entry_with_extension(
    std::filesystem::directory_iterator& listing, std::string_view extension);

[[nodiscard]] inline std::optional<std::filesystem::path> next_ndjson_entry(std::filesystem::directory_iterator& listing) {
  return next_entry_with_extension(listing, "ndjson");
}
[[nodiscard]] inline std::optional<std::filesystem::path> next_json_entry(std::filesystem::directory_iterator& listing) {
  return next_entry_with_extension(listing, "json");
}

}  // namespace qz::agents::acp
