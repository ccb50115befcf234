/*
 * Cuts a unified diff into lines, finds where each hunk starts, and turns each stretch between two
 * starts into one hunk. The lines before the first hunk become a file header that is put in front
 * of every hunk's patch. A hunk's header numbers must agree with its counted body lines, and the
 * first failure ends the whole parse, so the caller gets all hunks or one reason. The line views
 * borrow the caller's text, while the finished hunks own their copies.
 */
#include "git/changes/diff_hunks.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "git/digest/sha256_digest.hpp"

namespace qz::git {
namespace diff_hunks_detail {

// Fixed for good: a different tag makes every hunk identity differ, and the
// hunk commands compare identities the interface got earlier.
constexpr std::string_view kHunkIdentityTag = "quillarbor-git-hunk-v1";
static_assert(kHunkIdentityTag.size() == 22);

// The views point into the header being matched and are valid only as long as it lives. A count
// left out means one line: "@@ -3 +3,2 @@" gives old_lines "1" and new_lines "2".
struct HunkRanges {
  std::string_view old_start, old_lines = "1", new_start, new_lines = "1";
};

// Reads "[0-9]+" at the front of `text`.
std::optional<std::string_view> take_digits(std::string_view& text) {
  std::size_t count = 0;
  while (count < text.size() && text[count] >= '0' && text[count] <= '9') ++count;
  if (count == 0) return std::nullopt;
  auto digits = text.substr(0, count);
  text.remove_prefix(count);
  return digits;
}

// Consumes the prefix only on a match; a miss leaves `text` as it was, so an optional part such as
// "," can be probed.
bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// "@@ -A[,B] +C[,D] @@" optionally followed by a space and anything.
std::optional<HunkRanges> match_hunk_header(std::string_view header) {
  HunkRanges ranges;
  if (!take(header, "@@ -")) return std::nullopt;
  auto old_start = take_digits(header);
  if (!old_start) return std::nullopt;
  ranges.old_start = *old_start;
  if (take(header, ",")) {
    auto count = take_digits(header);
    if (!count) return std::nullopt;
    ranges.old_lines = *count;
  }
  if (!take(header, " +")) return std::nullopt;
  auto new_start = take_digits(header);
  if (!new_start) return std::nullopt;
  ranges.new_start = *new_start;
  if (take(header, ",")) {
    auto count = take_digits(header);
    if (!count) return std::nullopt;
    ranges.new_lines = *count;
  }
  if (!take(header, " @@")) return std::nullopt;
  // "@@ -1 +1 @@" may end here or go on with a space and more text; "@@ -1 +1 @@x" is refused.
  if (!header.empty() && header.front() != ' ') return std::nullopt;
  return ranges;
}

// The callers pass non-empty runs of digits, so only overflow can fail: 4294967295 is accepted,
// 4294967296 is not.
Result<std::uint32_t, std::string> parse_range_number(std::string_view digits) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return fail(std::string("invalid hunk range: number too large to fit in target type"));
  }
  return value;
}

std::string_view without_line_ending(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Stops at the maximum instead of wrapping to 0, so an overlong body cannot come round to a small
// header count.
void count_up(std::uint32_t& counter) {
  if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

}  // namespace diff_hunks_detail

// "a\nb" gives "a\n" and "b". No view is ever empty, which parse_diff_hunks relies on when it
// reads front().
std::vector<std::string_view> split_diff_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// File text that itself begins with "@@ " is not mistaken for a header, because a hunk body line
// carries its ' ', '+' or '-' marker first.
std::vector<std::size_t> hunk_start_lines(const std::vector<std::string_view>& lines) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("@@ ")) starts.push_back(i);
  }
  return starts;
}

std::string hunk_identity(GitChangeArea area, std::string_view path, std::string_view patch) {
  // The explicit length is needed: a view built from "\0" alone would stop at the zero byte and be
  // empty.
  constexpr std::string_view kSeparator("\0", 1);
  Sha256Digest digest;
  digest.update(diff_hunks_detail::kHunkIdentityTag).update(kSeparator);
  digest.update(area == GitChangeArea::kStaged ? "staged" : "unstaged").update(kSeparator);
  digest.update(path).update(kSeparator).update(patch);
  return digest.hex();
}

Result<std::vector<GitDiffHunk>, std::string> parse_diff_hunks(GitChangeArea area, std::string_view path,
                                                               std::string_view diff) {
  using namespace diff_hunks_detail;
  const auto lines = split_diff_lines(diff);
  const auto starts = hunk_start_lines(lines);
  if (starts.empty()) return fail(std::string("This diff has no independently applicable text hunks."));

  std::string file_header;
  std::size_t file_lines = 0;
  for (std::size_t i = 0; i < starts.front(); ++i) {
    file_header += lines[i];
    if (lines[i].starts_with("diff --git ")) ++file_lines;
  }
  // Only lines before the first hunk are counted. A second file further down is refused later,
  // since its "diff --git " line is no valid hunk line.
  if (file_lines != 1) return fail(std::string("The diff spans an ambiguous number of files."));

  std::vector<GitDiffHunk> hunks;
  for (std::size_t s = 0; s < starts.size(); ++s) {
    const std::size_t end = s + 1 < starts.size() ? starts[s + 1] : lines.size();
    GitDiffHunk hunk;
    // The ending has to go because the matcher accepts nothing but a space after the closing "@@";
    // `content` keeps it.
    hunk.header = std::string(without_line_ending(lines[starts[s]]));
    for (std::size_t i = starts[s]; i < end; ++i) hunk.content += lines[i];

    const auto ranges = match_hunk_header(hunk.header);
    if (!ranges) return fail("unsupported unified-diff hunk header: " + hunk.header);
    QZ_TRY(hunk.old_start, parse_range_number(ranges->old_start));
    QZ_TRY(hunk.old_lines, parse_range_number(ranges->old_lines));
    QZ_TRY(hunk.new_start, parse_range_number(ranges->new_start));
    QZ_TRY(hunk.new_lines, parse_range_number(ranges->new_lines));

    std::uint32_t old_count = 0;
    std::uint32_t new_count = 0;
    // Starts after the header line. The body " a", "-b", "+c", "+d" counts 2 old and 3 new lines,
    // which fits "@@ -1,2 +1,3 @@".
    for (std::size_t i = starts[s] + 1; i < end; ++i) {
      switch (lines[i].front()) {
        case ' ': count_up(old_count), count_up(new_count); break;
        case '+': count_up(new_count); break;
        case '-': count_up(old_count); break;
        case '\\': break;  // "\ No newline at end of file"
        default: return fail(std::string("the diff contains an unsupported hunk line"));
      }
    }
    if (old_count != hunk.old_lines || new_count != hunk.new_lines) {
      return fail("hunk range mismatch: expected -" + std::to_string(hunk.old_lines) + "/+" +
                  std::to_string(hunk.new_lines) + ", found -" + std::to_string(old_count) + "/+" +
                  std::to_string(new_count));
    }
    hunk.patch = file_header + hunk.content;
    hunk.id = hunk_identity(area, path, hunk.patch);
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

}  // namespace qz::git
