#pragma once
// Parsing of git's NUL-separated file listings (the "-z" forms of
// --numstat, --name-status and --name-only). Paths arrive unquoted and are
// kept as bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::git {

struct NumstatLine {
  std::string added;    // the count field as git wrote it ("-" for binary)
  std::string removed;  // likewise
  std::string path = {};  // the new path of a rename or copy
  std::optional<std::string> old_path = std::nullopt;
};

// "--numstat -z": "<added>\t<removed>\t<path>\0", or for a rename or copy
// "<added>\t<removed>\t\0<old path>\0<new path>\0"; a binary file has "-"
// for both counts. Records that do not have both count fields are skipped.
[[nodiscard]] std::vector<NumstatLine> parse_numstat_z(std::string_view output);

struct NameStatusLine {
  std::string status;  // as git wrote it ("M", "R100", ...)
  std::string path = {};  // the new path of a rename or copy
  std::optional<std::string> old_path = std::nullopt;
};

// "--name-status -z": "<status>\0<path>\0", or "<R|C><score>\0<old>\0<new>\0".
[[nodiscard]] std::vector<NameStatusLine> parse_name_status_z(std::string_view output);

// Splits NUL-separated output, dropping empty pieces.
[[nodiscard]] std::vector<std::string> split_nul_fields(std::string_view output);

}  // namespace qz::git
