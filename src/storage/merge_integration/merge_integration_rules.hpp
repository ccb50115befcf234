#pragma once
// The rules every stored or read-back merge integration run satisfies:
// field bounds and allowed values, then the invariants that tie phase and
// status to the Git evidence and effects the run claims. Each failure is a
// database AppError "Invalid merge integration run: {rule}"; only the first
// broken rule is reported. Pure.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::storage {

// "Invalid merge integration run: " + detail.
[[nodiscard]] AppError invalid_merge_integration_run(std::string_view detail);

// Not blank after trimming Unicode white space ("{label} must not be
// empty"), at most `limit` bytes untrimmed ("{label} exceeds the
// {limit}-byte limit"), no C0, DEL or C1 control ("{label} contains control
// characters"), in that order.
Result<void> check_required_text(std::string_view label, std::string_view text, std::size_t limit);
// "{label} has unsupported value {text}" unless `text` is one of `allowed`.
Result<void> check_allowed_value(std::string_view label, std::string_view text,
                                 std::span<const std::string_view> allowed);
// A required text of at most 64 bytes that parses as RFC 3339 ("{label} is
// not an RFC 3339 timestamp: {why}"); the instant.
Result<time::TimePoint> check_rfc3339_timestamp(std::string_view label, std::string_view text);
// Absent, or 40 or 64 lower-case hexadecimal digits ("{label} must be a full
// lowercase 40- or 64-character Git object id").
Result<void> check_git_object_id(std::string_view label, const std::optional<std::string>& text);
// At most 4096 entries ("{label} exceeds the 4096-entry limit"), each a
// required text of at most 4096 bytes.
Result<void> check_text_list(std::string_view label, const std::vector<std::string>& texts);

// The 23 field checks, then the 19 cross-field rules, in order.
Result<void> validate_merge_integration_run(const MergeIntegrationRun& run);

// The fields whose ledger columns never change: id, projectPath,
// worktreePath, sourceBranch, baseBranch, sessionBaseTreeSha, intent and
// createdAt (sessionId may pass to another session).
[[nodiscard]] bool same_merge_integration_identity(const MergeIntegrationRun& a, const MergeIntegrationRun& b);

// Untouched since reservation: preflight/queued/preflight, no error, zero
// counters, no evidence, no flags.
[[nodiscard]] bool is_fresh_merge_integration_reservation(const MergeIntegrationRun& run);

// Whether the accepted-integration term holds: verified and no dispatch in flight.
[[nodiscard]] bool is_accepted_merge_integration(const MergeIntegrationRun& run);

}  // namespace qz::storage
