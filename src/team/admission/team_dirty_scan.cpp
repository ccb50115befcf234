/*
 * Asks git for a folder's uncommitted changes and turns the NUL-separated answer into entries that
 * pair a path with its rename or copy source. The scan first makes sure the folder is in a work
 * tree, then passes git's raw output to the parser; the list of display texts is built from that
 * same scan. Scope matching works on parsed entries alone and runs no git.
 */
#include "team/admission/team_dirty_scan.hpp"

#include "git/runner/git_wrappers.hpp"
#include "utils/path_glob.hpp"

namespace qz::team {

std::string TeamDirtyEntry::display() const { return original ? *original + " -> " + path : path; }

std::vector<TeamDirtyEntry> parse_porcelain_z(std::string_view listing) {
  std::vector<TeamDirtyEntry> entries;
  // Cuts the next field off the front of `listing`, so the loop and the rename branch below share
  // one cursor. A last field without a closing NUL is still returned.
  auto next_field = [&listing]() -> std::optional<std::string_view> {
    if (listing.empty()) return std::nullopt;
    const auto end = listing.find('\0');
    const std::string_view field = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
    return field;
  };
  while (auto field = next_field()) {
    // "XY path": two status letters and a blank before the path.
    if (field->size() < 4) continue;
    const char index_state = (*field)[0];
    // The path starts at offset 3: "R  new.txt" gives "new.txt".
    TeamDirtyEntry entry{std::string(field->substr(3)), std::nullopt};
    // A rename or copy is followed by its source as a field of its own.
    if (index_state == 'R' || index_state == 'C' || (*field)[1] == 'R' || (*field)[1] == 'C') {
      // The source must be taken off the cursor here, or the loop would read "old.txt" as a record
      // and list ".txt".
      if (auto source = next_field()) entry.original = std::string(*source);
    }
    if (!entry.path.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<TeamDirtyEntry>, std::string> scan_workspace_dirty_entries(const std::filesystem::path& folder) {
  if (git::git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) != std::optional<std::string>("true")) {
    return fail(std::string("The workspace is not a Git repository."));
  }
  // Untrimmed: the first record starts with its status letters, which may be a blank.
  auto status = git::run_git_checked(folder, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  if (!status) return fail("Git could not inspect the workspace: " + status.error());
  return parse_porcelain_z(*status);
}

Result<std::vector<std::string>, std::string> list_workspace_dirty_entries(const std::filesystem::path& folder) {
  auto entries = scan_workspace_dirty_entries(folder);
  if (!entries) return fail(std::move(entries.error()));
  std::vector<std::string> texts;
  texts.reserve(entries->size());
  for (const TeamDirtyEntry& entry : *entries) texts.push_back(entry.display());
  return texts;
}

// A file renamed out of a scope still counts through its source; with no scopes nothing matches.
bool dirty_entry_in_scopes(const TeamDirtyEntry& entry, const std::vector<std::string>& scopes) {
  for (const std::string& scope : scopes) {
    if (utils::path_matches_glob(scope, entry.path)) return true;
    if (entry.original && utils::path_matches_glob(scope, *entry.original)) return true;
  }
  return false;
}

}  // namespace qz::team
