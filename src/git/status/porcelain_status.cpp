/*
 * Turns NUL-separated, two-letter status records into a capped list of changes with full counts.
 * The parser pulls records from one cursor, maps the letters to a status and checks the path
 * against the project prefix. A rename or copy takes its old path from the same cursor, so the
 * order of reads matters. The first bad record fails the whole parse, with no partial result.
 */
#include "git/status/porcelain_status.hpp"

#include <limits>

#include "core/utf8.hpp"

namespace qz::git {
namespace porcelain_status_detail {

using Status = WorktreeSourceChangeStatus;

// The order of the tests settles mixed pairs: "RD" stays renamed, while "AD" and "MD" are both
// deleted. "AA" and "DD" are conflicts although neither holds a U.
Result<Status, std::string> status_of(char x, char y) {
  if (x == '?' && y == '?') return Status::kUntracked;
  if (x == 'U' || y == 'U') return Status::kUnmerged;
  if (x == 'R') return Status::kRenamed;
  if (x == 'D') {
    switch (y) {
      case 'D': return Status::kUnmerged;
      case 'A': return Status::kAdded;
      case 'C': return Status::kCopied;
      case 'R': return Status::kRenamed;
      default: return Status::kDeleted;
    }
  }
  if (x == 'A') {
    switch (y) {
      case 'A': return Status::kUnmerged;
      case 'C': return Status::kCopied;
      case 'D': return Status::kDeleted;
      case 'R': return Status::kRenamed;
      default: return Status::kAdded;
    }
  }
  if (y == 'R') return Status::kRenamed;
  if (x == 'C' || y == 'C') return Status::kCopied;
  if (y == 'A') return Status::kAdded;
  if (y == 'D') return Status::kDeleted;
  if (x == 'T' || y == 'T') return Status::kTypeChanged;
  if (x == 'M' || x == 'm' || y == 'M' || y == 'm' || y == '?') return Status::kModified;
  return fail(std::string("Git reported an unsupported worktree status: ") + x + y);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The non-empty NUL-separated records of the output, one at a time.
class RecordCursor {
 public:
  explicit RecordCursor(std::string_view output) : rest_(output) {}
  bool next(std::string_view& record) {
    while (!rest_.empty()) {
      const auto end = rest_.find('\0');
      record = rest_.substr(0, end);
      rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
      if (!record.empty()) return true;
    }
    return false;
  }

 private:
  std::string_view rest_;
};

}  // namespace porcelain_status_detail

// The prefix must end in a slash: "app/" turns "app/src/a.c" into "src/a.c", while "app" would
// leave "/src/a.c", which the next check refuses.
Result<std::string, std::string> normalize_status_path(std::string_view raw, std::string_view prefix) {
  if (!prefix.empty()) {
    if (!raw.starts_with(prefix)) return fail(std::string("Git reported a changed path outside the opened project"));
    raw.remove_prefix(prefix.size());
  }
  if (raw.empty() || raw.front() == '/') return fail(std::string("Git reported an invalid project-relative path"));
  if (!is_valid_utf8(raw)) return fail(std::string("A changed Git path is not valid UTF-8"));
  std::size_t start = 0;
  while (true) {
    const auto end = raw.find('/', start);
    const auto part = raw.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty part means a doubled slash or a trailing one, as in "a//b" or "a/".
    if (part.empty() || part == "." || part == ".." || part == ".git") {
      return fail(std::string("Git reported an unsafe project-relative path"));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(raw);
}

Result<PorcelainStatus, std::string> parse_porcelain_status(std::string_view output, std::string_view prefix) {
  using namespace porcelain_status_detail;
  PorcelainStatus parsed;
  RecordCursor cursor(output);
  std::string_view record;
  while (cursor.next(record)) {
    if (record.size() < 3 || record[2] != ' ') return fail(std::string("Git returned malformed porcelain status output"));
    const char x = record[0];
    const char y = record[1];
    if (x == '!' && y == '!') continue;
    QZ_TRY(Status status, status_of(x, y));
    QZ_TRY(std::string path, normalize_status_path(record.substr(3), prefix));
    WorktreeSourceChange change{.path = std::move(path), .status = status};
    // The letters are tested, not the status: "RU" counts as unmerged yet still carries an old
    // path. Left unread, that path would be parsed as the next record.
    if (x == 'R' || x == 'C' || y == 'R' || y == 'C') {
      std::string_view previous;
      if (!cursor.next(previous)) return fail(std::string("Git omitted the previous path for a rename or copy"));
      QZ_TRY(std::string previous_path, normalize_status_path(previous, prefix));
      change.previous_path = std::move(previous_path);
    }
    const bool untracked = status == Status::kUntracked;
    change.kind = untracked ? WorktreeSourceChangeKind::kUntracked : WorktreeSourceChangeKind::kTracked;
    change.staged = !untracked && x != ' ';
    change.unstaged = y != ' ';
    auto& count = untracked ? parsed.untracked_count : parsed.tracked_count;
    count = saturating_add(count, 1);
    // Records past the cap are still checked and counted, so the totals stay whole and a malformed
    // late record still fails the parse.
    if (parsed.changes.size() < kMaxSourceChanges) parsed.changes.push_back(std::move(change));
  }
  parsed.truncated = saturating_add(parsed.tracked_count, parsed.untracked_count) > kMaxSourceChanges;
  return parsed;
}

}  // namespace qz::git
