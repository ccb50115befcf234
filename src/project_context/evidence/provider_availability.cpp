/*
 * Decides before collection whether a provider has what it needs, answering with a reason only
 * when it does not. The syntax check is the one that touches the disk: it tries fixed artifact
 * names in order of preference and then scans the root folder for other index files. The two
 * feature checks only translate a switch.
 */
#include "project_context/evidence/provider_availability.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qz::project_context {

namespace provider_availability_detail {

// After the last '.', unless that '.' is the name's first character.
std::string_view extension_of(std::string_view name) {
  // "dump.v2.scip" gives "scip", while a file named just ".lsif" has no extension and is not taken
  // for an index.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace provider_availability_detail

std::optional<std::filesystem::path> find_parse_artifact(const std::filesystem::path& root) {
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return std::nullopt;
  constexpr std::array<std::string_view, 10> kNames = {
      "tags",        "TAGS",        ".tags",          "index.scip",           "index.lsif",
      "dump.lsif",   ".cache/tags", ".cache/index.scip", ".cache/index.lsif", ".cache/dump.lsif"};
  // The array order is the preference, so "tags" wins over "index.scip". The ".cache" names must
  // be listed, as the scan below does not enter subfolders.
  for (const auto name : kNames) {
    const auto candidate = root / std::filesystem::path(std::string(name));
    std::error_code stat_error;
    if (std::filesystem::is_regular_file(candidate, stat_error)) return candidate;
  }
  std::vector<std::filesystem::path> indexes;
  std::filesystem::directory_iterator listing(root, error);
  if (error) return std::nullopt;
  for (const auto& entry : listing) {
    std::error_code entry_error;
    // An entry whose type cannot be read is skipped and the scan goes on.
    if (!entry.is_regular_file(entry_error) || entry_error) continue;
    const std::string name = entry.path().filename().native();
    const auto extension = provider_availability_detail::extension_of(name);
    if (extension == "lsif" || extension == "scip") indexes.push_back(entry.path());
  }
  if (indexes.empty()) return std::nullopt;
  // Directory order is unspecified; taking the smallest path gives the same choice for the same
  // files.
  return *std::min_element(indexes.begin(), indexes.end());
}

std::optional<std::string> check_syntax_provider_input(bool has_parser_registry, const std::filesystem::path& root) {
  // With a registry the search is skipped, so the disk is not read.
  if (has_parser_registry || find_parse_artifact(root)) return std::nullopt;
  return std::string("no syntax parser registry or parse artifact is present");
}

std::optional<std::string> check_documentation_provider(bool enabled) {
  if (enabled) return std::nullopt;
  return std::string("documentation feature is disabled");
}

std::optional<std::string> check_recall_provider(bool enabled) {
  if (enabled) return std::nullopt;
  return std::string("recall feature is disabled");
}

}  // namespace qz::project_context
