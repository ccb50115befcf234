/*
 * Writes a turn's changelog summary from the first kind of evidence present: changed files or line
 * counts, then a commit subject, then the user's prompt. The first case joins a verb taken from
 * the git statuses to file names or to counts per folder; the last falls back to a fixed headline
 * when the prompt is blank. Each case sets headline, description and category and returns, while
 * tools_summary is filled in beforehand for all of them. The commit-subject category serves the
 * first two cases, and the repeat window is a separate check on two time texts.
 */
#include "changelog/activity_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "changelog/limits.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"

namespace qz::changelog {
namespace activity_summary_detail {

constexpr std::string_view kSessionProgress = "Session progress update";

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which bytes beyond ASCII would give where char is signed.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Both kinds of slash count as separators on every platform, as in directory_name.
std::string_view base_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folder that holds the file: the second-to-last piece of the path.
std::string directory_name(std::string path) {
  std::ranges::replace(path, '\\', '/');
  const auto last = path.rfind('/');
  if (last == std::string::npos) return "top-level";
  // With last at 0 the index last - 1 would wrap to npos and find the same slash again. For
  // "src/ui/a.cpp" last is 6 and before is 3, so the piece starts at 4, is 2 long, and gives "ui".
  const auto before = last == 0 ? std::string::npos : path.rfind('/', last - 1);
  const auto start = before == std::string::npos ? 0 : before + 1;
  return path.substr(start, last - start);
}

std::string grouped_files_headline(std::string_view verb, const std::vector<std::string>& files) {
  // Files are grouped by the name of their nearest folder alone, so "a/test/x" and "b/test/y" are
  // counted together under "test".
  std::vector<std::pair<std::string, std::size_t>> groups;
  for (const auto& file : files) {
    auto name = directory_name(file);
    auto found = std::ranges::find(groups, name, &std::pair<std::string, std::size_t>::first);
    if (found == groups.end()) {
      groups.emplace_back(std::move(name), 1);
    } else {
      ++found->second;
    }
  }
  // Largest group first and equal counts by name, so the headline does not depend on the order in
  // which the files were listed.
  std::ranges::stable_sort(groups, [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < std::min<std::size_t>(2, groups.size()); ++i) {
    shown.push_back(
        fmt::format("{} ({} {})", groups[i].first, groups[i].second, groups[i].second == 1 ? "file" : "files"));
  }
  const auto joined = fmt::format("{}", fmt::join(shown, " + "));
  if (groups.size() <= 2) return fmt::format("{} {}", verb, joined);
  // The remainder counts files, not folders: groups of 5, 3, 2 and 1 show the first two and end in
  // "+ 3 more".
  std::size_t rest = 0;
  for (std::size_t i = 2; i < groups.size(); ++i) rest += groups[i].second;
  return fmt::format("{} {} + {} more", verb, joined, rest);
}

std::string_view change_verb(const std::vector<std::pair<std::string, std::string>>& name_status) {
  // This test must come first: all_of holds for an empty list, so a turn without statuses would
  // otherwise read as "Add".
  if (name_status.empty()) return "Update";
  const auto all_start_with = [&](char letter) {
    return std::ranges::all_of(name_status, [&](const auto& entry) { return entry.first.starts_with(letter); });
  };
  if (all_start_with('A')) return "Add";
  if (all_start_with('D')) return "Remove";
  return "Update";
}

// The first line of the prompt with something in it, trimmed.
std::optional<std::string_view> first_prompt_line(std::string_view prompt) {
  while (!prompt.empty()) {
    const auto end = prompt.find('\n');
    auto line = prompt.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!is_blank(line)) return trim_white_space(line);
    if (end == std::string_view::npos) break;
    prompt.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace activity_summary_detail

std::string category_from_commit_subject(std::string_view subject) {
  // "feat(ui): x" is cut to "feat(ui)" and then to "feat". Where a mark is missing, find gives
  // npos and substr keeps the whole text, so a bare "docs" is still recognised while "fix login"
  // falls through to "git".
  subject = subject.substr(0, subject.find(':'));
  subject = subject.substr(0, subject.find('('));
  const auto prefix = activity_summary_detail::ascii_lower(trim_white_space(subject));
  if (prefix == "fix" || prefix == "bugfix") return "bugfix";
  if (prefix == "feat" || prefix == "feature") return "feature";
  if (prefix == "refactor") return "refactor";
  if (prefix == "docs") return "docs";
  if (prefix == "test" || prefix == "tests") return "test";
  if (prefix == "chore" || prefix == "config") return "config";
  return "git";
}

bool within_repeat_window(std::string_view earlier, std::string_view later) {
  const auto from = time::parse_rfc3339(earlier);
  const auto to = time::parse_rfc3339(later);
  if (!from || !to) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*to - *from).count();
  // The cast drops fractions before the comparison, so 300.9 seconds counts as 300 and passes, and
  // 301 does not. A later time that lies a full second or more before the earlier one is refused.
  return seconds >= 0 && seconds <= 300;
}

ChangelogSummary build_activity_summary(const TurnActivity& activity, const std::optional<std::string>& commit_subject,
                                        std::string_view user_prompt) {
  using namespace activity_summary_detail;
  const auto& files = activity.changed_files;
  const auto count = files.size();
  ChangelogSummary summary;
  summary.tools_summary =
      fmt::format("{} verified file(s), +{} / -{} lines", count, activity.lines_added, activity.lines_removed);
  if (count > 0 || activity.lines_added > 0 || activity.lines_removed > 0) {
    const auto verb = change_verb(activity.name_status);
    std::string headline;
    if (count == 1) {
      headline = fmt::format("{} {}", verb, files[0]);
    } else if (count == 2) {
      headline = fmt::format("{} {} and {}", verb, base_name(files[0]), base_name(files[1]));
    } else {
      headline = grouped_files_headline(verb, files);
    }
    summary.headline = truncate_headline(headline);
    summary.description = fmt::format("Recorded verified changes to {} file(s) in this turn.", count);
    summary.category = commit_subject ? category_from_commit_subject(*commit_subject) : "git";
    // The count can be 0 here, when line counts alone led into this branch; technical_details is
    // then left unset.
    if (count > 0) {
      std::vector<std::string> bullets;
      // The statistics replace the plain file list as a whole, so once there is at least one
      // entry, a changed file without statistics gets no bullet.
      if (!activity.file_stats.empty()) {
        for (const auto& stat : activity.file_stats) {
          bullets.push_back(fmt::format("\u2022 {} (+{} \u2212{})", stat.path, stat.added, stat.removed));
        }
      } else {
        for (const auto& file : files) bullets.push_back(fmt::format("\u2022 {}", file));
      }
      summary.technical_details = fmt::format("{}", fmt::join(bullets, "\n"));
    }
    return summary;
  }
  // Reached when the snapshot shows neither files nor line counts. The headline names the commit's
  // hash; the subject serves for the category alone.
  if (commit_subject) {
    summary.headline = truncate_headline(fmt::format("Update commit {}", activity.commit_hash));
    summary.description = fmt::format("Recorded the verified changes from commit `{}`.", activity.commit_hash);
    summary.category = category_from_commit_subject(*commit_subject);
    return summary;
  }
  // With no file or commit evidence the request itself becomes the headline, cut to its first line
  // that is not blank.
  const auto line = first_prompt_line(user_prompt);
  summary.headline = line ? truncate_headline(*line) : std::string(kSessionProgress);
  summary.description = "Investigated or planned in response to the request; no files were changed this turn.";
  summary.category = "plan";
  return summary;
}

}  // namespace qz::changelog
