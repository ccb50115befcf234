/*
 * Runs one git log over the recent commits, splits its output into subjects and file lists, and
 * turns these into ranked counts of touched files, pairs changed together and files often fixed.
 * Data goes from collect_git_seed_signals through parse_log to count_seed_signals, which works on
 * plain values and runs no process. The marker constant, the --pretty format and the parser
 * describe the same layout, so they must change together.
 */
#include "recall/seed/git_seed_signals.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/utf8.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::recall {
namespace {

constexpr std::string_view kCommitMarker = "____RECALL_COMMIT____\n";
constexpr std::size_t kMostFilesForPairs = 30;

// "<marker>\n<hash>\n<subject>" then, when files follow, "\n" and each file
// NUL-terminated; commits end with one more NUL.
std::vector<SeedCommit> parse_log(std::string_view out) {
  std::vector<SeedCommit> commits;
  std::size_t at = out.find(kCommitMarker);
  while (at != std::string_view::npos) {
    const std::size_t start = at + kCommitMarker.size();
    const std::size_t next = out.find(kCommitMarker, start);
    std::string_view chunk = out.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // Moves on before the continue below, which would otherwise meet the same marker again without
    // end.
    at = next;
    const std::size_t hash_end = chunk.find('\n');
    if (hash_end == std::string_view::npos) continue;
    chunk.remove_prefix(hash_end + 1);
    SeedCommit commit;
    // The length 2 is spelled out because the second character is NUL, which would end a plain C
    // string. A line feed found here means files follow; a NUL or the end of the chunk means none
    // do.
    const std::size_t subject_end = chunk.find_first_of(std::string_view("\n\0", 2));
    commit.subject = to_valid_utf8(chunk.substr(0, subject_end));
    if (subject_end != std::string_view::npos && chunk[subject_end] == '\n') {
      std::string_view files = chunk.substr(subject_end + 1);
      // "a.c\0b.c\0\0" gives a.c, b.c and then an empty piece from the commit's closing NUL, which
      // is skipped.
      while (!files.empty()) {
        const std::size_t end = files.find('\0');
        const std::string_view file = files.substr(0, end);
        if (!file.empty()) commit.files.push_back(to_valid_utf8(file));
        if (end == std::string_view::npos) break;
        files.remove_prefix(end + 1);
      }
    }
    commits.push_back(std::move(commit));
  }
  return commits;
}

// With a minimum of 3, the counts a=2, b=5, c=5, d=7 come out as d, b, c.
std::vector<BugfixHotspot> ranked(const std::map<std::string, std::uint64_t>& counts, std::uint64_t minimum) {
  std::vector<BugfixHotspot> list;
  for (const auto& [path, count] : counts) {
    if (count >= minimum) list.push_back({path, count});
  }
  // The map gives path order; a stable sort by count keeps it among ties.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return list;
}

}  // namespace

bool is_fix_commit_subject(std::string_view subject) {
  // Each prefix below has at least four characters, so a shorter subject could not match anyway.
  if (subject.size() <= 3) return false;
  std::string lower(subject);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  static constexpr std::string_view kPrefixes[] = {"fix:", "fix(", "bug:", "bug(", "hotfix:", "hotfix(", "revert", "bugfix:"};
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

GitSeedSignals count_seed_signals(const std::vector<SeedCommit>& commits, const GitSeedLimits& limits) {
  std::map<std::string, std::uint64_t> touches, fixes;
  std::map<std::pair<std::string, std::string>, std::uint64_t> pairs;
  for (const auto& commit : commits) {
    const bool fix = is_fix_commit_subject(commit.subject);
    for (const auto& file : commit.files) {
      ++touches[file];
      if (fix) ++fixes[file];
    }
    // The set drops repeats and sorts the paths, so a pair counts once per commit with the smaller
    // path first: b, a, c gives (a,b), (a,c) and (b,c).
    const std::set<std::string> distinct(commit.files.begin(), commit.files.end());
    // Pairs grow with the square of the files; 30 already make 435. A larger commit still counts
    // in the touches and fixes above.
    if (distinct.size() > kMostFilesForPairs) continue;
    for (auto a = distinct.begin(); a != distinct.end(); ++a) {
      for (auto b = std::next(a); b != distinct.end(); ++b) ++pairs[{*a, *b}];
    }
  }
  GitSeedSignals signals;
  signals.hot_files = ranked(touches, limits.hot_minimum);
  if (signals.hot_files.size() > limits.max_hot_files) signals.hot_files.resize(limits.max_hot_files);
  for (const auto& [pair, count] : pairs) {
    if (count >= limits.cochange_minimum) signals.cochange_pairs.push_back({pair.first, pair.second, count});
  }
  // The map yields pairs in path order, which the stable sort keeps among equal counts.
  std::stable_sort(signals.cochange_pairs.begin(), signals.cochange_pairs.end(),
                   [](const auto& a, const auto& b) { return a.count > b.count; });
  std::map<std::string, std::uint64_t> hot_fixes;
  // Works on the hot list after its cut to the maximum, so a file with many fixes that missed that
  // list is left out.
  for (const auto& hot : signals.hot_files) {
    if (const auto found = fixes.find(hot.path); found != fixes.end()) hot_fixes.insert(*found);
  }
  signals.bugfix_hotspots = ranked(hot_fixes, limits.bugfix_minimum);
  return signals;
}

Result<GitSeedSignals, RecallVaultError> collect_git_seed_signals(const std::filesystem::path& project,
                                                                  const GitSeedLimits& limits) {
  // With -z git separates names by NUL and leaves them unquoted, as parse_log expects. The format
  // writes the marker, the hash and the subject on lines of their own.
  git::GitCommand command{.folder = project,
                          .args = {"-C", project.string(), "log", "--no-color", "--name-only", "-z",
                                   "-n" + std::to_string(limits.max_commits),
                                   "--pretty=format:____RECALL_COMMIT____%n%H%n%s"}};
  auto ran = git::run_contained_git(command, std::chrono::seconds(30));
  if (!ran.has_value()) {
    return fail(RecallVaultError{.kind = RecallVaultError::Kind::kConfig,
                                 .detail = "git log spawn failed: " + ran.error().display(),
                                 .path = {}});
  }
  if (ran->exit_code != 0) return GitSeedSignals{};
  return count_seed_signals(parse_log(ran->out), limits);
}

}  // namespace qz::recall
