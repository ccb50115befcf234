#pragma once
// Reading git's answers for the writer write-scope proof, byte for byte:
// the merge bases of the frozen commits and the NUL-delimited
// `diff --name-status -z` records from each base to the writer's tip. What
// cannot be read exactly is refused, never skipped: an unknown status, a
// missing path field, a path that is not UTF-8, holds a backslash or is not
// already in normalised scope form. Every refusal is the proof's one
// stalePreview error with the reason in `raw`. Pure.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::orchestration::proofs {

// What the proof reads at most: merge-base output, merge bases, and diff
// output over all merge bases together (each limit itself is accepted).
inline constexpr std::size_t kMergeBaseOutputLimit = 65'536;
inline constexpr std::size_t kMaxMergeBases = 64;
inline constexpr std::size_t kPathDeltaCaptureLimit = 2'097'152;

// kind stalePreview, the fixed refresh-or-re-plan message, `raw` and `files`.
[[nodiscard]] git::GitOpError write_scope_proof_error(std::string raw, std::vector<std::string> files = {});

enum class MissingDiffPath : std::uint8_t { kPath, kSourcePath, kDestinationPath };

// "Git writeScope diff omitted the {path|source path|destination path} for status <status>".
[[nodiscard]] git::GitOpError missing_diff_path_error(MissingDiffPath which, std::string_view status);

// Exactly 40 or 64 hexadecimal digits, either case: a full SHA-1 or SHA-256
// object name. Abbreviations are refused.
[[nodiscard]] bool is_full_object_id(std::string_view text);

// The merge bases in git's order: at most 65,536 bytes of UTF-8, split at
// ASCII white space, 1 to 64 pieces. The pieces are not checked as object
// ids here; the proof does that base by base.
Result<std::vector<std::string>, git::GitOpError> read_merge_bases(std::string_view output);

// One path field of the diff output, returned unchanged when it is UTF-8,
// holds no backslash and already is its own normalised scope path.
Result<std::string, git::GitOpError> check_reported_scope_path(std::string_view bytes);

// The changed paths gathered over every merge base, and how many diff bytes
// were read for them.
struct WriterPathDelta {
  std::set<std::string> paths;  // byte order, each once
  std::size_t captured_bytes = 0;
};

// Adds one merge base's diff output: counts it against the aggregate limit
// before reading it, then every record's paths (a rename both of its paths,
// a copy its destination only).
Result<void, git::GitOpError> add_path_delta(WriterPathDelta& delta, std::string_view diff_output);

// Success when every changed path equals an entry of the sorted scope;
// otherwise the out-of-scope paths, in byte order, in `raw` and `files`.
Result<void, git::GitOpError> check_paths_within_scope(const std::set<std::string>& changed,
                                                       const std::vector<std::string>& sorted_scope);

}  // namespace qz::orchestration::proofs
