/*
 * Turns the NUL-separated output of git status into lists of paths. Both readers cut one record at
 * a time off a shrinking view, find the path and hand the two status letters to the shared
 * classifier, which may put one path in several lists. A rename spans two records, so the reader
 * has to take the second one itself before its loop goes on.
 */
#include "project_context/evidence/git/git_status_summary.hpp"

#include <algorithm>

#include "core/white_space.hpp"

namespace qz::project_context {

namespace {

bool is_unchanged(char letter) { return letter == ' ' || letter == '.' || letter == '?'; }

// Cuts the next NUL-terminated record off `output`.
std::string_view next_record(std::string_view& output) {
  // Without a NUL the rest is the record and the view becomes empty, so the callers' loops end on
  // cut-off output too.
  const auto end = output.find('\0');
  const auto record = output.substr(0, end);
  output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
  return record;
}

// What follows the `count`-th space; empty when there are fewer spaces.
std::string_view after_spaces(std::string_view record, int count) {
  // Counting spaces from the left keeps spaces inside a path: one space cut from "? a b" leaves "a
  // b".
  for (int i = 0; i < count; ++i) {
    const auto space = record.find(' ');
    if (space == std::string_view::npos) return {};
    record.remove_prefix(space + 1);
  }
  return record;
}

// The second space-separated field, or ".." when there is none.
std::string_view status_xy_field(std::string_view record) {
  const auto first = record.find(' ');
  if (first == std::string_view::npos) return "..";
  const auto rest = record.substr(first + 1);
  return rest.substr(0, rest.find(' '));
}

}  // namespace

void push_unique_path(std::vector<std::string>& list, std::string_view path) {
  if (path.empty() || std::find(list.begin(), list.end(), path) != list.end()) return;
  list.emplace_back(path);
}

void classify_status_code(StatusSummary& summary, std::string_view code, std::string_view path) {
  // A missing letter counts as unchanged. The four tests are independent: "MD" lists the path as
  // staged, unstaged and deleted.
  const char x = code.size() > 0 ? code[0] : '.';
  const char y = code.size() > 1 ? code[1] : '.';
  if (!is_unchanged(x)) push_unique_path(summary.staged, path);
  if (!is_unchanged(y)) push_unique_path(summary.unstaged, path);
  if (x == 'D' || y == 'D') push_unique_path(summary.deleted, path);
  if (x == 'U' || y == 'U') push_unique_path(summary.conflicted, path);
}

StatusSummary parse_porcelain_v1_status(std::string_view output) {
  StatusSummary summary;
  while (!output.empty()) {
    const auto record = next_record(output);
    // Two letters, a space and at least one path character make four.
    if (record.size() < 4) continue;
    const auto code = record.substr(0, 2);
    std::string_view path = record.substr(3);
    while (!path.empty() && (path.front() == ' ' || path.front() == '\t')) path.remove_prefix(1);
    if (trim_white_space(path).empty()) continue;
    if (code == "??") {
      push_unique_path(summary.untracked, path);
      continue;
    }
    // Ignored entries must stop here, because "!" is not an unchanged letter and would list them
    // as staged and unstaged.
    if (code == "!!") continue;
    if (code[0] == 'R' || code[0] == 'C') {
      // The old path follows as its own record: "R  new", then "old", gives the pair (old, new).
      // Taking it here keeps the loop from reading it as a status record.
      const bool has_source = !output.empty();
      const auto source = next_record(output);
      if (has_source && !source.empty()) summary.renamed.emplace_back(std::string(source), std::string(path));
    }
    classify_status_code(summary, code, path);
  }
  return summary;
}

StatusSummary parse_porcelain_v2_status(std::string_view output) {
  StatusSummary summary;
  while (!output.empty()) {
    const auto record = next_record(output);
    if (record.empty()) continue;
    if (record.starts_with("# branch.oid ")) {
      const auto oid = trim_white_space(record.substr(13));
      if (!oid.empty() && oid != "(initial)") summary.head = std::string(oid);
      continue;
    }
    if (record.starts_with("# branch.head ")) {
      const auto head = trim_white_space(record.substr(14));
      if (head == "(detached)") {
        summary.detached = true;
      } else if (!head.empty()) {
        summary.branch = std::string(head);
      }
      continue;
    }
    if (record.starts_with("1 ")) {
      // Eight fields precede the path of an ordinary entry; a rename has one more (its score) and
      // an unmerged entry ten in all.
      const auto path = after_spaces(record, 8);
      if (!path.empty()) classify_status_code(summary, status_xy_field(record), path);
    } else if (record.starts_with("2 ")) {
      const auto path = after_spaces(record, 9);
      // Taken even when the path is empty, so the old name is never parsed as the next entry.
      const auto source = next_record(output);
      if (!path.empty()) classify_status_code(summary, status_xy_field(record), path);
      if (!path.empty() && !source.empty()) summary.renamed.emplace_back(std::string(source), std::string(path));
    } else if (record.starts_with("? ")) {
      push_unique_path(summary.untracked, record.substr(2));
    } else if (record.starts_with("u ")) {
      const auto path = after_spaces(record, 10);
      if (path.empty()) continue;
      classify_status_code(summary, status_xy_field(record), path);
      // Does nothing when the second letter has already listed the path, as with "UU".
      push_unique_path(summary.unstaged, path);
    }
  }
  return summary;
}

}  // namespace qz::project_context
