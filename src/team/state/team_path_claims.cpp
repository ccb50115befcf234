/*
 * Maintains a flat list of path claims and answers whether a path falls under one of them. Task
 * paths are made workspace-relative, normalized and stored as globs; a looked-up path passes
 * through the same normalization, so both sides have one form before glob matching. Claims leave
 * the list by task or by session through one shared split. The list belongs to the caller, who
 * passes it in each time.
 */
#include "team/state/team_path_claims.hpp"

#include <algorithm>

#include "core/white_space.hpp"
#include "utils/path_glob.hpp"

namespace qz::team {
namespace {

// Moves every claim to one of two lists in a single pass, which keeps the order in both. `wanted`
// must not view text inside `claims`, because those strings are moved while it is still being
// compared.
std::vector<TeamClaim> take_matching(std::vector<TeamClaim>& claims, std::string_view wanted,
                                     std::string TeamClaim::*field) {
  std::vector<TeamClaim> taken;
  std::vector<TeamClaim> kept;
  for (auto& claim : claims) (claim.*field == wanted ? taken : kept).push_back(std::move(claim));
  claims = std::move(kept);
  return taken;
}

// A task's file names a place in the workspace, so a leading "/" there is
// the workspace's root as a lead writes it ("/src/api"), not the system's.
// Looked-up paths keep theirs: a write to an absolute place is outside
// every claim.
std::string workspace_relative_form(std::string_view raw) {
  std::string text(trim_white_space(raw));
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string_view view = text;
  while (view.starts_with("./") || view.starts_with('/')) view.remove_prefix(view.starts_with('/') ? 1 : 2);
  return std::string(view);
}

}  // namespace

// For example, "./Src//Api/../Main.cpp/" gives "src/main.cpp": the empty segments vanish and ".."
// removes "api".
std::optional<std::string> normalize_claim_path(std::string_view raw) {
  std::string text(trim_white_space(raw));
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string_view view = text;
  while (view.starts_with("./")) view.remove_prefix(2);
  if (view == ".") view = {};
  // Tested after the "./" prefixes are gone, so ".//etc" is refused as absolute too.
  if (view.starts_with('/') || view.starts_with('~')) {
    // Only separators is the empty path, not an absolute one.
    if (view.find_first_not_of('/') == std::string_view::npos) return std::string();
    return std::nullopt;
  }
  std::vector<std::string> segments;
  std::size_t start = 0;
  // `<=` lets an empty view make one harmless pass; the last segment sets `start` to size + 1,
  // which ends the loop.
  while (start <= view.size()) {
    std::size_t end = view.find('/', start);
    if (end == std::string_view::npos) end = view.size();
    const std::string_view segment = view.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // "a/../b" resolves to "b", but "a/../../b" finds nothing left to remove and is refused.
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
      continue;
    }
    std::string lowered(segment);
    for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    segments.push_back(std::move(lowered));
  }
  std::string out;
  for (const auto& segment : segments) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

void add_team_path_claims(std::vector<TeamClaim>& claims, const std::string& task_id, const std::string& session_id,
                          const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    auto pattern = normalize_claim_path(workspace_relative_form(path));
    // A task path of "/" or "." becomes empty here, so it claims nothing rather than the whole
    // workspace.
    if (!pattern || pattern->empty()) continue;
    claims.push_back({task_id, session_id, std::move(*pattern)});
  }
}

std::vector<TeamClaim> take_team_claims_for_task(std::vector<TeamClaim>& claims, std::string_view task_id) {
  return take_matching(claims, task_id, &TeamClaim::task_id);
}

std::vector<TeamClaim> take_team_claims_for_member(std::vector<TeamClaim>& claims, std::string_view session_id) {
  return take_matching(claims, session_id, &TeamClaim::session_id);
}

TeamPathClaimLookup find_team_path_claim(const std::vector<TeamClaim>& claims, std::string_view session_id,
                                         std::string_view path) {
  const auto normalized = normalize_claim_path(path);
  if (!normalized) return Unclaimed{};
  const TeamClaim* foreign = nullptr;
  for (const auto& claim : claims) {
    if (!utils::path_matches_glob(claim.glob, *normalized, utils::GlobCase::kAsciiInsensitive)) continue;
    if (claim.session_id == session_id) return OwnClaim{claim.task_id};
    // The scan goes on after a foreign match, since a later claim may be the session's own; the
    // first foreign one is kept for the answer.
    if (foreign == nullptr) foreign = &claim;
  }
  if (foreign != nullptr) return ForeignClaim{foreign->session_id, foreign->task_id};
  return Unclaimed{};
}

}  // namespace qz::team
