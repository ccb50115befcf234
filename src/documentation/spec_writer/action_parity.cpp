#include "documentation/spec_writer/action_parity.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <system_error>
#include <utility>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "documentation/spec_writer/project_tree.hpp"
#include "documentation/spec_writer/project_walks.hpp"
#include "platform/fs/read_file.hpp"

namespace qz::documentation {
namespace {

constexpr std::array<std::string_view, 8> kSkippedFolders = {".git",   "dist",        "build",       ".next",
                                                             ".venv",  "target",      "__pycache__", "node_modules"};

std::vector<std::string> alternatives_of(std::string_view needle) {
  std::vector<std::string> alternatives;
  std::size_t start = 0;
  while (start <= needle.size()) {
    const std::size_t bar = needle.find('|', start);
    const std::string_view piece =
        trim_white_space(needle.substr(start, bar == std::string_view::npos ? needle.npos : bar - start));
    if (!piece.empty()) alternatives.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return alternatives;
}

bool file_references_any(const std::filesystem::path& file, const std::vector<std::string>& alternatives) {
  struct stat metadata {};
  if (::stat(file.c_str(), &metadata) != 0) return false;
  if (static_cast<std::uintmax_t>(metadata.st_size) > kParityLargestFile) return false;
  auto bytes = fs::read_file(file, {.no_follow = false, .max_bytes = kParityLargestFile});
  if (!bytes.has_value()) return false;
  const std::string_view probe = std::string_view(*bytes).substr(0, kParityBinaryProbe);
  if (probe.find('\0') != std::string_view::npos) return false;
  if (!is_valid_utf8(*bytes)) return false;
  return std::any_of(alternatives.begin(), alternatives.end(),
                     [&](const std::string& alternative) { return bytes->find(alternative) != std::string::npos; });
}

bool directory_references_any(const std::filesystem::path& dir, const std::vector<std::string>& alternatives,
                              std::set<FolderIdentity>& visited) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return false;
  for (auto entry = entries; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (error) return false;
    std::string name = entry->path().filename().string();
    if (!is_valid_utf8(name)) name.clear();
    struct stat metadata {};
    if (::stat(entry->path().c_str(), &metadata) != 0) continue;
    if (S_ISDIR(metadata.st_mode)) {
      if (std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end()) continue;
      if (!visited.insert({metadata.st_dev, metadata.st_ino}).second) continue;
      if (directory_references_any(entry->path(), alternatives, visited)) return true;
    } else if (S_ISREG(metadata.st_mode)) {
      if (file_references_any(entry->path(), alternatives)) return true;
    }
  }
  return false;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  return out;
}

bool references(const std::filesystem::path& root, std::string_view path, std::string_view needle) {
  const auto resolved = resolve_parity_path(root, path);
  return resolved && path_references_any(*resolved, needle);
}

}  // namespace

std::optional<std::filesystem::path> parity_project_root(const std::string& project_root) {
  std::error_code error;
  if (!std::filesystem::is_directory(project_root, error)) return std::nullopt;
  auto root = std::filesystem::canonical(project_root, error);
  if (error) return std::nullopt;
  return root;
}

std::optional<std::filesystem::path> resolve_parity_path(const std::filesystem::path& root, std::string_view path) {
  const std::string_view before_symbol = path.substr(0, path.find("::"));
  const std::filesystem::path joined_path = root / std::filesystem::path(before_symbol);
  std::error_code error;
  auto resolved = std::filesystem::canonical(joined_path, error);
  if (error || !path_is_contained(root, resolved)) return std::nullopt;
  return resolved;
}

bool path_references_any(const std::filesystem::path& path, std::string_view needle) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return false;
  const auto alternatives = alternatives_of(needle);
  if (alternatives.empty()) return false;
  if (S_ISREG(metadata.st_mode)) return file_references_any(path, alternatives);
  if (!S_ISDIR(metadata.st_mode)) return false;
  std::set<FolderIdentity> visited{{metadata.st_dev, metadata.st_ino}};
  return directory_references_any(path, alternatives, visited);
}

ActionParityResult check_action_parity(const std::filesystem::path& root, const ActionParityRequest& request) {
  const bool wire_given = request.wire && !is_blank(*request.wire);
  const std::string needle = wire_given ? std::string(trim_white_space(*request.wire)) : request.action;
  const std::string_view kind = wire_given ? "wire" : "action";

  std::vector<std::string> callers;
  if (!is_blank(request.caller_path)) callers.push_back(request.caller_path);
  for (const auto& caller : request.caller_paths) {
    if (is_blank(caller) || std::find(callers.begin(), callers.end(), caller) != callers.end()) continue;
    callers.push_back(caller);
  }
  if (callers.empty()) callers.emplace_back(".");

  ActionParityResult result;
  result.action = request.action;
  result.caller_present = std::any_of(callers.begin(), callers.end(),
                                      [&](const std::string& caller) { return references(root, caller, needle); });
  const auto handler = resolve_parity_path(root, request.handler_path);
  result.handler_present = handler && path_references_any(*handler, needle);
  result.handler_stub_free = handler && !path_references_any(*handler, kParityStubMarkers);
  const std::string label = wire_given ? fmt::format(" (wire for action '{}')", request.action) : std::string();

  if (!result.caller_present) {
    result.status = "FAIL";
    result.detail = fmt::format("no caller path in [{}] references {} '{}'", joined(callers), kind, needle);
  } else if (!result.handler_present) {
    result.status = "FAIL";
    result.detail = fmt::format(
        "handler path '{}' does not reference {} '{}' \u2014 the other side of this call has not been implemented",
        request.handler_path, kind, needle);
  } else if (result.handler_stub_free) {
    result.status = "PASS";
    result.detail = fmt::format("caller + handler both reference '{}' and handler is stub-free{}", needle, label);
  } else {
    result.status = "FAIL";
    result.detail = fmt::format(
        "handler path '{}' contains a stub/NotImplemented/unknown-action marker \u2014 implementation is incomplete",
        request.handler_path);
  }
  return result;
}

}  // namespace qz::documentation
