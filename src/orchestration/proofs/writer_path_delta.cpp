/*
 * Turns raw git output into a set of changed paths and compares that set with a frozen scope,
 * stopping at the first thing it cannot read exactly. read_merge_bases splits the list of bases;
 * add_path_delta then takes one diff per base with the same WriterPathDelta, so paths and byte
 * count build up across calls. Each path passes check_reported_scope_path before it enters the
 * set, which lets check_paths_within_scope compare plain bytes at the end. A failed add_path_delta
 * may leave the delta partly filled, so its contents mean nothing after an error.
 */
#include "orchestration/proofs/writer_path_delta.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "git/review/writer_scope_git.hpp"
#include "orchestration/plan/write_scope.hpp"

namespace qz::orchestration::proofs {
namespace {

bool is_ascii_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// "R" or "C" followed by one to three digits whose value is at most 100.
bool is_scored_status(std::string_view status, char letter) {
  // At most three digits can follow the letter, so the score stays below 1000 and cannot overflow.
  // A bare "R" is refused here.
  if (status.size() < 2 || status.size() > 4 || status.front() != letter) return false;
  int score = 0;
  for (const char c : status.substr(1)) {
    if (c < '0' || c > '9') return false;
    score = score * 10 + (c - '0');
  }
  // "R100" builds 1, 10, 100 and passes; "R101" has a valid shape but fails here.
  return score <= 100;
}

// Empty fields are kept, and even an empty body gives one field. The views point into the body,
// which must outlive them.
std::vector<std::string_view> split_fields(std::string_view body) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = body.find('\0', start);
    if (end == std::string_view::npos) {
      fields.push_back(body.substr(start));
      return fields;
    }
    fields.push_back(body.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

git::GitOpError write_scope_proof_error(std::string raw, std::vector<std::string> files) {
  return git::GitOpError{.kind = git::GitOpErrorKind::kStalePreview,
                         .message = std::string(git::kWriterScopeUnprovenMessage),
                         .raw = std::move(raw),
                         .files = std::move(files)};
}

git::GitOpError missing_diff_path_error(MissingDiffPath which, std::string_view status) {
  const std::string_view field = which == MissingDiffPath::kPath         ? "path"
                                 : which == MissingDiffPath::kSourcePath ? "source path"
                                                                         : "destination path";
  return write_scope_proof_error(fmt::format("Git writeScope diff omitted the {} for status {}", field, status));
}

bool is_full_object_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) && std::ranges::all_of(text, is_ascii_hex_digit);
}

Result<std::vector<std::string>, git::GitOpError> read_merge_bases(std::string_view output) {
  if (output.size() > kMergeBaseOutputLimit)
    return fail(write_scope_proof_error("Git returned an oversized merge-base proof"));
  if (!is_valid_utf8(output)) return fail(write_scope_proof_error("Git returned a non-UTF-8 merge-base proof"));
  std::vector<std::string> bases;
  std::size_t i = 0;
  while (i < output.size()) {
    // Runs of white space are skipped one by one, so the newline that ends git's output adds no
    // empty piece.
    if (is_ascii_white_space(output[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < output.size() && !is_ascii_white_space(output[end])) ++end;
    bases.emplace_back(output.substr(i, end - i));
    i = end;
  }
  // White space alone also ends here, since it leaves no pieces. Each base costs the caller one
  // diff, so the upper bound limits that work too.
  if (bases.empty() || bases.size() > kMaxMergeBases) {
    return fail(write_scope_proof_error("Git returned no usable or too many merge bases for the frozen commits"));
  }
  return bases;
}

Result<std::string, git::GitOpError> check_reported_scope_path(std::string_view bytes) {
  // Checked first because the later refusals put the path's bytes into their message text.
  if (!is_valid_utf8(bytes)) {
    return fail(write_scope_proof_error("Git reported a non-UTF-8 path; exact writeScope comparison is unavailable"));
  }
  if (bytes.find('\\') != std::string_view::npos) {
    return fail(write_scope_proof_error(fmt::format("Git reported an ambiguous backslash path: {}", bytes)));
  }
  const std::optional<std::string> normalised = plan::normalize_scope_path(bytes);
  if (!normalised) {
    return fail(write_scope_proof_error(
        fmt::format("Git reported a path that cannot be represented by V2 writeScope: {}", bytes)));
  }
  // Normalising serves only as a test. Storing the normalised spelling instead would let a path
  // match a scope entry that differs from what git reported.
  if (*normalised != bytes) {
    return fail(write_scope_proof_error(fmt::format("Git reported a non-canonical writeScope path: {}", bytes)));
  }
  return std::string(bytes);
}

Result<void, git::GitOpError> add_path_delta(WriterPathDelta& delta, std::string_view diff_output) {
  // The count carries over from earlier bases: after a diff of 1,200,000 bytes, a second of the
  // same size brings it to 2,400,000 and is refused, though each alone would fit.
  delta.captured_bytes += diff_output.size();
  if (delta.captured_bytes > kPathDeltaCaptureLimit) {
    return fail(write_scope_proof_error("Git writeScope diff exceeded the bounded aggregate capture limit"));
  }
  // A base with no changes gives no output. This must return before back(), which is undefined on
  // an empty view.
  if (diff_output.empty()) return {};
  if (diff_output.back() != '\0') {
    return fail(write_scope_proof_error("Git writeScope diff was truncated before its final NUL delimiter"));
  }
  // The last NUL is cut off first; otherwise the split would add an empty field after it, to be
  // read as an unknown status. "M\0a.txt\0" becomes "M" and "a.txt".
  const std::vector<std::string_view> fields = split_fields(diff_output.substr(0, diff_output.size() - 1));
  std::size_t at = 0;
  while (at < fields.size()) {
    const std::string_view status = fields[at];
    if (!is_valid_utf8(status)) return fail(write_scope_proof_error("Git writeScope diff contains a non-UTF-8 status"));
    if (status == "A" || status == "D" || status == "M" || status == "T") {
      if (at + 1 >= fields.size()) return fail(missing_diff_path_error(MissingDiffPath::kPath, status));
      QZ_TRY(std::string path, check_reported_scope_path(fields[at + 1]));
      delta.paths.insert(std::move(path));
      at += 2;
      continue;
    }
    const bool rename = is_scored_status(status, 'R');
    // Both path fields must exist before either is read. A copy's source is checked like the
    // others although it is not added, so an unreadable one still fails the proof.
    if (rename || is_scored_status(status, 'C')) {
      if (at + 1 >= fields.size()) return fail(missing_diff_path_error(MissingDiffPath::kSourcePath, status));
      if (at + 2 >= fields.size()) return fail(missing_diff_path_error(MissingDiffPath::kDestinationPath, status));
      QZ_TRY(std::string source, check_reported_scope_path(fields[at + 1]));
      QZ_TRY(std::string destination, check_reported_scope_path(fields[at + 2]));
      // A rename changes both paths; a copy leaves its source as it was.
      if (rename) delta.paths.insert(std::move(source));
      delta.paths.insert(std::move(destination));
      at += 3;
      continue;
    }
    // An unmerged "U", an empty field and a score above 100 all end here. Skipping them would lose
    // the alignment of status and path fields.
    return fail(write_scope_proof_error(fmt::format("Git writeScope diff contains an unknown status: {}", status)));
  }
  return {};
}

// The binary search needs the scope in the byte order of std::string; in another order it could
// report a listed path as outside.
Result<void, git::GitOpError> check_paths_within_scope(const std::set<std::string>& changed,
                                                       const std::vector<std::string>& sorted_scope) {
  std::vector<std::string> outside;
  for (const std::string& path : changed) {
    if (!std::ranges::binary_search(sorted_scope, path)) outside.push_back(path);
  }
  if (outside.empty()) return {};
  // The text is joined before the list is moved into the error; the other way round it would name
  // no paths.
  std::string raw =
      fmt::format("Frozen writer changed paths outside workspace.writeScope: {}", fmt::join(outside, ", "));
  return fail(write_scope_proof_error(std::move(raw), std::move(outside)));
}

}  // namespace qz::orchestration::proofs
