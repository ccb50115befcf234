/*
 * Reads a committed handover document by asking git about it in steps, each narrowing what the
 * next may assume: the commit id and path are checked as text, then come the commit's type, the
 * blob's type, its size and last its content. The content steps share one `commit:path` object
 * name, so a branch that moves meanwhile cannot change which bytes are meant. Looking up a blob id
 * uses the same type check but leaves the path check to its caller. Failures return as GitOpError
 * values, with git's own words in `raw` where it gave any.
 */
#include "git/handover/handover_artifact_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/text_debug.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/guards/write_guards.hpp"
#include "git/handover/handover_file.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace handover_artifact_reader_detail {

using Kind = GitOpErrorKind;

// Explicit ASCII ranges keep the answer independent of the locale, unlike isalnum. A slash and the
// bytes of non-ASCII characters are refused.
bool is_artifact_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Digits with at most one leading "+", no overflow.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed first: "+12" gives 12, while "++12" still
  // fails on the second plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit without reporting an error, so the end check is what
  // refuses "12x"; a value beyond 64 bits comes back through `error`.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first malformed position, as the decoder's error names it.
std::string utf8_error_text(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, i);
    // A zero length has to end the walk, since `i` would never advance past it. For "ab" followed
    // by the byte 0xFF the text names index 2.
    if (length == 0) return fmt::format("invalid utf-8 sequence from index {}", i);
    i += length;
  }
  return "invalid utf-8";
}

// "git cat-file -t <object>" must print exactly `expected`.
Result<void, GitOpError> require_object_type(const std::filesystem::path& project, const std::string& object,
                                             std::string_view expected, GitOpError refusal,
                                             const std::string& mismatch_prefix) {
  auto typed = run_git_text(project, {"cat-file", "-t", object});
  if (typed.success && typed.stdout_text == expected) return {};
  // A missing object makes git itself fail, so its message is kept; an object of another type
  // gives the prefix plus that type, such as "expected blob, found object type tree".
  refusal.raw = typed.success ? mismatch_prefix + typed.stdout_text : typed.stderr_text;
  return fail(std::move(refusal));
}

}  // namespace handover_artifact_reader_detail

Result<std::string, GitOpError> validate_handover_artifact_path(const std::string& relative_path) {
  using namespace handover_artifact_reader_detail;
  // The slash belongs to the prefix, so a sibling folder such as ".quillarbor/handovers-old" does
  // not pass as the handover folder.
  const std::string prefix = std::string(kHandoverFolder) + "/";
  const std::string raw = "refused artifact path " + debug_quote(relative_path);
  if (!relative_path.starts_with(prefix)) {
    return fail(build_git_failure(Kind::kInvalidName,
                                  "The recovery artifact must be inside the repository handover folder.", raw));
  }
  const std::string_view name = std::string_view(relative_path).substr(prefix.size());
  // Because a slash is no name byte, the file must lie directly in the folder: "sub/a.md" and
  // "../a.md" after the prefix are both refused.
  const bool valid = trim_white_space(relative_path) == relative_path && relative_path.size() <= 512 &&
                     name.size() >= 3 && name.size() <= 255 && name.ends_with(".md") &&
                     std::all_of(name.begin(), name.end(), is_artifact_name_byte);
  if (!valid) {
    return fail(
        build_git_failure(Kind::kInvalidName, "The recovery artifact path is not a valid handover Markdown file.", raw));
  }
  return relative_path;
}

Result<std::string, GitOpError> resolve_handover_blob_id(const std::filesystem::path& repository,
                                                         const std::string& commit, const std::string& relative_path,
                                                         GitOpErrorKind not_blob_kind, std::string not_blob_message) {
  using namespace handover_artifact_reader_detail;
  // Neither part is validated here. A branch name would resolve as well, so a caller that needs a
  // fixed answer must pass an exact commit id.
  const std::string object = commit + ":" + relative_path;
  QZ_TRY_VOID(require_object_type(repository, object, "blob",
                                  build_git_failure(not_blob_kind, std::move(not_blob_message), "", {relative_path}),
                                  "expected blob, found object type "));
  // The type check has to come first, because rev-parse would just as readily print the id of a
  // folder's tree.
  auto resolved = run_git_text(repository, {"rev-parse", "--verify", object});
  const std::string& id = resolved.stdout_text;
  // Full ids have 40 hexadecimal digits with SHA-1 and 64 with SHA-256. The cast matters because
  // isxdigit is undefined for negative char values.
  const bool whole = (id.size() == 40 || id.size() == 64) &&
                     std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  if (!resolved.success || !whole) {
    return fail(build_git_failure(Kind::kUnknown, "Git could not resolve the exact handover blob identity.",
                                  resolved.stderr_text.empty() ? resolved.stdout_text : resolved.stderr_text,
                                  {relative_path}));
  }
  return lower_object_id(id);
}

Result<std::string, GitOpError> read_handover_artifact(const std::filesystem::path& project,
                                                       const HandoverArtifactLocation& location) {
  using namespace handover_artifact_reader_detail;
  QZ_TRY_VOID(require_work_tree(project));
  QZ_TRY(const std::string commit, normalize_object_id("handover artifact commit", location.commit_sha));
  QZ_TRY(const std::string path, validate_handover_artifact_path(location.relative_path));
  // "cat-file -t" does not look through an annotated tag but prints "tag", so a tag's id is
  // refused even when the tag leads to a commit.
  QZ_TRY_VOID(require_object_type(
      project, commit, "commit",
      build_git_failure(Kind::kInvalidName, "The saved handover commit is no longer available as an exact Git commit."),
      fmt::format("expected commit {}, found object type ", commit)));
  const std::string object = commit + ":" + path;
  QZ_TRY_VOID(require_object_type(project, object, "blob",
                                  build_git_failure(Kind::kInvalidName,
                                                    "The saved handover path does not identify a Git blob in that "
                                                    "commit.",
                                                    "", {path}),
                                  "expected blob, found object type "));
  auto sized = run_git_text(project, {"cat-file", "-s", object});
  const auto size = sized.success ? parse_size(sized.stdout_text) : std::nullopt;
  if (!size) {
    return fail(unknown_git_failure("Git could not report the saved handover size.",
                                    sized.stderr_text.empty() ? sized.stdout_text : sized.stderr_text));
  }
  // The limit itself is allowed: 8388608 bytes pass, 8388609 do not.
  if (*size > kMaxHandoverArtifactBytes) {
    return fail(build_git_failure(Kind::kInvalidName, "The saved handover is too large to restore safely.",
                                  fmt::format("artifact is {} bytes; maximum is {}", *size, kMaxHandoverArtifactBytes),
                                  {path}));
  }
  // The document is taken from the raw `out` bytes, because the count below and the returned text
  // both depend on each byte, a final newline included.
  auto content = run_contained_git({.folder = project, .args = {"cat-file", "blob", object}}, kGitReadLimit);
  if (!content.has_value()) return fail(unknown_git_failure("Git could not read the saved handover.", content.error().text));
  if (content->exit_code != 0) {
    return fail(unknown_git_failure("Git could not read the saved handover.",
                                    std::string(trim_white_space(to_valid_utf8(content->err)))));
  }
  // An object's content is fixed by its id, so a differing count means the output was cut or
  // altered on its way here. Testing this before UTF-8 reports a document cut inside a character
  // as incomplete, not as malformed.
  if (content->out.size() != *size) {
    return fail(unknown_git_failure("Git returned an incomplete saved handover.",
                                    fmt::format("expected {} bytes, received {}", *size, content->out.size())));
  }
  if (!is_valid_utf8(content->out)) {
    return fail(build_git_failure(Kind::kInvalidName, "The saved handover is not valid UTF-8 Markdown.",
                                  utf8_error_text(content->out)));
  }
  return std::move(content->out);
}

}  // namespace qz::git
