/*
 * Reads a commit by running "git show" with a fixed header format and parsing what it prints. The
 * hash is checked before git starts, and the output is cut at a sentinel line into header and
 * diff. The header is read by line position; the diff goes line by line through a small reader
 * that builds one entry per file. Output is turned into valid UTF-8 before it is parsed.
 */
#include "recall/harvester/commit_show.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/text_debug.hpp"
#include "core/text_lines.hpp"
#include "core/time/time_text.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::recall {
namespace {

constexpr std::chrono::seconds kShowLimit{30};
constexpr std::string_view kHeaderFormat = "%H%n%an%n%ae%n%aI%n%B%n";

std::string malformed_output(std::string_view output) {
  std::string shown(utf8_prefix(output, 200));
  if (shown.size() < output.size()) shown += "…";
  return "malformed git show output (no sentinel): " + shown;
}

// The path of a "diff --git" line. Both halves name the same file when
// renames are off, so an "a/X b/X" line is split in its middle, which keeps
// a name holding " b/" whole; otherwise the text after the first " b/".
std::string path_of_diff_line(std::string_view line) {
  constexpr std::string_view kPrefix = "diff --git ";
  if (!line.starts_with(kPrefix)) return {};
  const std::string_view rest = line.substr(kPrefix.size());
  // The 5 counts the "a/" and the " b/" around the two names. For "a/x.c b/x.c" the size is 11, so
  // each half is 3 long, the middle " b/" sits at 5 and the second name starts at 8.
  if (rest.size() >= 5 && (rest.size() - 5) % 2 == 0) {
    const std::size_t half = (rest.size() - 5) / 2;
    if (rest.starts_with("a/") && rest.substr(2 + half, 3) == " b/" &&
        rest.substr(2, half) == rest.substr(5 + half, half)) {
      return std::string(rest.substr(2, half));
    }
  }
  const auto b = rest.find(" b/");
  // An empty path is not final: a later "+++" or "---" line of the same file can still supply it.
  if (b == std::string_view::npos) return {};
  std::string_view path = trim_white_space(rest.substr(b + 3));
  while (path.starts_with('"')) path.remove_prefix(1);
  while (path.ends_with('"')) path.remove_suffix(1);
  return std::string(path);
}

// The file named by a "--- a/X" or "+++ b/X" line; git ends it with a tab
// when the name holds a blank.
std::string_view path_of_file_line(std::string_view line) {
  // Skips the 6 bytes of "--- a/" or "+++ b/". The caller must have matched that prefix, since
  // substr throws on a shorter line.
  std::string_view path = line.substr(6);
  if (path.ends_with('\t')) path.remove_suffix(1);
  return path;
}

// Keeps one open file at a time. Lines before the first "diff --git" belong to no file and are
// ignored, and a file reaches the list only when it is closed, by the next such line or by the
// caller at the end.
struct DiffReader {
  std::vector<CommitFileDiff> files;
  std::optional<CommitFileDiff> current;
  std::string old_path;

  void close() {
    if (current) files.push_back(std::move(*current));
    current.reset();
  }

  void read(std::string_view line) {
    if (line.size() >= 10 && line.starts_with("diff --git")) {
      close();
      current = CommitFileDiff{.path = path_of_diff_line(line), .patch = std::string(line) + "\n"};
      // Without this, the old name of one file could be taken for the path of the next.
      old_path.clear();
      return;
    }
    if (!current) return;
    // Each line joins the patch before it is classified, so the patch holds the file's whole text,
    // context and hunk lines included.
    current->patch.append(line).push_back('\n');
    if (line.starts_with("new file mode")) {
      current->kind = FileChangeKind::kAdded;
    } else if (line.starts_with("deleted file mode")) {
      current->kind = FileChangeKind::kDeleted;
    } else if (line.starts_with("rename ") || line.starts_with("similarity index")) {
      current->kind = FileChangeKind::kRenamed;
    } else if (line.starts_with("---")) {
      if (line.starts_with("--- a/")) old_path = path_of_file_line(line);
    } else if (line.starts_with("+++")) {
      // This name replaces the one worked out from the "diff --git" line. Files without such a
      // line, for example binary or mode-only changes, keep the earlier one.
      if (line.starts_with("+++ b/")) {
        current->path = path_of_file_line(line);
      } else if (line == "+++ /dev/null" && !old_path.empty()) {
        // A deleted file has no new name, so "--- a/x.c" followed by "+++ /dev/null" yields "x.c".
        current->path = old_path;
      }
    } else if (line.starts_with('-')) {
      current->removed.emplace_back(line.substr(1));
    } else if (line.starts_with('+')) {
      current->added.emplace_back(line.substr(1));
    }
  }
};

// Missing author lines leave their fields empty, and a missing or blank date takes the clock's
// present time. A date that is there but does not parse is an error.
Result<void, RecallVaultError> read_header(std::string_view header, const time::Clock& clock, GitCommitInfo& commit) {
  const std::vector<std::string_view> lines = text_lines(header);
  if (lines.empty()) return fail(recall_config_error("git show: missing hash line"));
  commit.hash = std::string(lines[0]);
  if (lines.size() > 1) commit.author_name = std::string(lines[1]);
  if (lines.size() > 2) commit.author_email = std::string(lines[2]);
  const std::string_view stamp_line = lines.size() > 3 ? lines[3] : std::string_view();
  const std::string_view stamp = trim_white_space(stamp_line);
  if (stamp.empty()) {
    commit.timestamp = clock.now();
  } else if (auto parsed = time::parse_rfc3339(stamp)) {
    commit.timestamp = *parsed;
  } else {
    return fail(recall_config_error("git show: bad timestamp " + debug_quote(stamp_line) + ": input is not RFC 3339"));
  }
  // The format adds line breaks after the message, so empty lines at its end are dropped: "Fix",
  // "", "" becomes "Fix". Blank lines inside the message stay. With four lines or fewer neither
  // loop runs and the message is empty.
  std::size_t end = lines.size();
  while (end > 4 && lines[end - 1].empty()) --end;
  for (std::size_t i = 4; i < end; ++i) {
    if (i > 4) commit.message.push_back('\n');
    commit.message.append(lines[i]);
  }
  // Without a line break find returns npos, and the whole message becomes the subject.
  commit.subject = commit.message.substr(0, commit.message.find('\n'));
  return {};
}

}  // namespace

// Accepts only full object names, 40 hex digits for SHA-1 or 64 for SHA-256. Branch names, "HEAD",
// short hashes and text starting with a dash are refused before git sees them.
Result<void, RecallVaultError> check_commit_hash(std::string_view hash) {
  if (hash.empty()) return fail(recall_config_error("empty commit hash"));
  const bool full_name = (hash.size() == 40 || hash.size() == 64) && std::ranges::all_of(hash, is_ascii_hex_digit);
  if (!full_name) return fail(recall_config_error("rejected suspicious git ref: " + debug_quote(hash)));
  return {};
}

Result<GitCommitInfo, RecallVaultError> parse_commit_show_output(std::string_view output, const time::Clock& clock) {
  const std::string separator = "\n" + std::string(kCommitHeaderSentinel) + "\n";
  std::string_view header;
  std::string_view diff;
  if (const auto at = output.find(separator); at != std::string_view::npos) {
    header = output.substr(0, at);
    diff = output.substr(at + separator.size());
  } else {
    // Output that stops right at the sentinel lacks the line break the separator asks for. It
    // still counts as a commit with an empty diff, provided some header text stands before the
    // sentinel.
    std::string_view stripped = output;
    while (stripped.ends_with('\n')) stripped.remove_suffix(1);
    if (stripped.size() < kCommitHeaderSentinel.size() || !stripped.ends_with(kCommitHeaderSentinel)) {
      return fail(recall_config_error(malformed_output(output)));
    }
    header = stripped.substr(0, stripped.size() - kCommitHeaderSentinel.size());
    while (header.ends_with('\n')) header.remove_suffix(1);
    if (header.empty()) return fail(recall_config_error(malformed_output(output)));
  }
  GitCommitInfo commit;
  QZ_TRY_VOID(read_header(header, clock, commit));
  DiffReader reader;
  for (std::string_view line : text_lines(diff)) reader.read(line);
  // No further "diff --git" line follows the last file, so without this call it would be lost.
  reader.close();
  commit.files = std::move(reader.files);
  return commit;
}

Result<GitCommitInfo, RecallVaultError> read_commit(const std::filesystem::path& repository, std::string_view hash) {
  QZ_TRY_VOID(check_commit_hash(hash));
  const std::string format = "--format=" + std::string(kHeaderFormat) + std::string(kCommitHeaderSentinel);
  // The parser depends on these switches: quotePath=false leaves non-ASCII names unescaped,
  // no-color keeps escape codes out of the line starts, and no-renames shows a rename as a
  // deletion and an addition, so both halves of a "diff --git" line agree.
  git::GitCommand command{.folder = repository,
                          .args = {"-c", "core.quotePath=false", "show", "--no-color", "--no-renames", format,
                                   "--end-of-options", std::string(hash)}};
  auto ran = git::run_contained_git(command, kShowLimit);
  if (!ran.has_value()) return fail(recall_config_error("git show: spawn failed: " + ran.error().display()));
  // Git did run but refused, for instance because the hash is unknown here; its own error output
  // becomes part of the message.
  if (ran->exit_code != 0) {
    return fail(recall_config_error("git show <" + std::string(hash) + "> failed: " + to_valid_utf8(ran->err)));
  }
  return parse_commit_show_output(to_valid_utf8(ran->out));
}

}  // namespace qz::recall
