#pragma once
// The compact picture of a project handed to an agent: what the last commit
// and the uncommitted work changed, a short file tree, the package names,
// the route files, the latest preview console errors and warnings, and the
// first lines of up to ten key files. Every source is optional.
//
// Files are read beneath the project without following any link
// (RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS), regular files only, so a committed
// link cannot make the snapshot read outside the project. Names are kept as
// their bytes, so a key file whose name is not UTF-8 is still read; the JSON
// text writes every name as display text (git/paths/display_path.hpp).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "git/paths/display_path.hpp"
#include "preview/console_entry.hpp"

namespace qz::composer {

struct SnapshotFileChange {
  std::string path;
  std::string status;  // "added", "deleted", "modified"
  std::int32_t insertions = 0;
  std::int32_t deletions = 0;
};

struct SnapshotFileContent {
  std::string path;
  std::string content;
};

struct ProjectSnapshot {
  std::vector<SnapshotFileChange> files_changed;
  std::vector<std::string> new_files;
  std::vector<std::string> deleted_files;
  std::string file_tree;
  std::vector<std::string> package_json_deps;
  std::vector<std::string> route_list;
  std::vector<json::Value> check_results;  // always empty
  std::vector<json::Value> console_errors;
  std::vector<json::Value> console_warnings;
  std::optional<std::vector<SnapshotFileContent>> file_contents;  // null when none could be read
};

using NumstatMap = std::map<std::string, std::pair<std::int32_t, std::int32_t>>;

[[nodiscard]] NumstatMap parse_numstat(std::string_view text);
void parse_name_status(std::string_view text, const NumstatMap& numstat, ProjectSnapshot& snapshot);
// The newest `limit` entries of exactly `level`, newest first; messages cut
// to 200 bytes on a character boundary plus "...".
[[nodiscard]] std::vector<json::Value> collect_console_entries(const std::vector<preview::ConsoleLogEntry>& entries,
                                                               std::string_view level, std::size_t limit);
[[nodiscard]] std::vector<std::string> select_key_files(const ProjectSnapshot& snapshot, std::size_t limit);

// The whole snapshot of `project` as compact JSON text. Blocking.
Result<std::string, std::string> gather_snapshot_text(const std::filesystem::path& project,
                                                      const std::vector<preview::ConsoleLogEntry>& console);

}  // namespace qz::composer

namespace qz::json {

template <>
struct RecordTraits<composer::SnapshotFileChange> {
  using R = composer::SnapshotFileChange;
  static constexpr std::string_view name = "SnapshotFileChange";
  static constexpr auto fields =
      std::make_tuple(field_with<git::DisplayPathCodec>("path", &R::path), field("status", &R::status),
                      field("insertions", &R::insertions), field("deletions", &R::deletions));
};

template <>
struct RecordTraits<composer::SnapshotFileContent> {
  using R = composer::SnapshotFileContent;
  static constexpr std::string_view name = "SnapshotFileContent";
  static constexpr auto fields = std::make_tuple(field_with<git::DisplayPathCodec>("path", &R::path),
                                                 field("content", &R::content));
};

template <>
struct RecordTraits<composer::ProjectSnapshot> {
  using R = composer::ProjectSnapshot;
  static constexpr std::string_view name = "ProjectSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("filesChanged", &R::files_changed), field_with<git::DisplayPathListCodec>("newFiles", &R::new_files),
      field_with<git::DisplayPathListCodec>("deletedFiles", &R::deleted_files),
      field_with<git::DisplayPathCodec>("fileTree", &R::file_tree), field("packageJsonDeps", &R::package_json_deps),
      field_with<git::DisplayPathListCodec>("routeList", &R::route_list),
      field("checkResults", &R::check_results), field("consoleErrors", &R::console_errors),
      field("consoleWarnings", &R::console_warnings), field("fileContents", &R::file_contents));
};

}  // namespace qz::json
