/*
 * Asks git for the stash list as lines of NUL-separated fields, turns each line into an entry,
 * then runs one more git command per entry to count its files. Parsing runs no git command itself,
 * so the counts are filled in afterwards by the listing call.
 */
#include "git/expert/stash_list.hpp"

#include <limits>

#include "git/guards/write_guards.hpp"
#include "git/history/diff_listing.hpp"
#include "git/paths/path_listing.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace stash_list_detail {

constexpr std::size_t kMaxStashLines = 100;

// Keeps empty pieces, so a field holds its position when one before it is empty: "a,,b" split at a
// comma gives "a", "" and "b". The pieces are views into `text` and must not outlive its buffer.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto end = text.find(separator);
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
    if (at > start) words.emplace_back(text.substr(start, at - start));
  }
  return words;
}

// A failed command counts as 0 instead of failing the whole list. With -z the paths end in NUL, so
// a line feed in a file name cannot raise the count.
std::uint32_t count_stash_files(const std::filesystem::path& folder, const std::string& oid) {
  const GitListing shown = run_git_listing(
      folder, {"stash", "show", "--include-untracked", "--name-only", "-z", "--format=", "--end-of-options", oid});
  if (!shown.success) return 0;
  const std::size_t count = split_nul_fields(shown.bytes).size();
  return static_cast<std::uint32_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace stash_list_detail

std::vector<ExpertStashEntry> parse_stash_list(std::string_view output) {
  using namespace stash_list_detail;
  std::vector<ExpertStashEntry> entries;
  if (output.empty()) return entries;
  auto lines = split_at(output, '\n');
  if (lines.back().empty()) lines.pop_back();  // the final line feed ends the last line
  if (lines.size() > kMaxStashLines) lines.resize(kMaxStashLines);
  for (std::string_view line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto pieces = split_at(line, '\0');
    // Pads a short line with empty fields, so that the reads up to pieces[4] stay in range.
    pieces.resize(std::max<std::size_t>(pieces.size(), 5));
    if (pieces[0].empty() || pieces[1].empty()) continue;
    ExpertStashEntry entry{.oid = std::string(pieces[0]),
                           .selector = std::string(pieces[1]),
                           .message = std::string(pieces[2]),
                           .timestamp = std::string(pieces[3])};
    const auto parents = words_of(pieces[4]);
    // Git orders a stash commit's parents as base commit, saved index, then untracked files; two
    // parents leave untracked_oid unset.
    if (!parents.empty()) entry.base_oid = parents[0];
    if (parents.size() > 1) entry.index_oid = parents[1];
    if (parents.size() > 2) entry.untracked_oid = parents[2];
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Costs one git call for the list plus one for each entry kept, so up to 100 more.
Result<std::vector<ExpertStashEntry>, GitOpError> list_stash_entries(const std::filesystem::path& folder) {
  auto listed = run_git_text(folder, {"stash", "list", "--format=%H%x00%gd%x00%gs%x00%cI%x00%P"});
  if (!listed.success) return fail(unknown_git_failure("Couldn't list stashes.", std::move(listed.stderr_text)));
  auto entries = parse_stash_list(listed.stdout_text);
  for (ExpertStashEntry& entry : entries) entry.file_count = stash_list_detail::count_stash_files(folder, entry.oid);
  return entries;
}

}  // namespace qz::git
