#pragma once
// Force push with lease behind a typed confirmation. Preparation refreshes
// the remote branch and seals what will be replaced in a ForcePushProof;
// the push re-checks every part of it under the repository reservation,
// probes the remote before pushing (the lease must still hold) and reads
// the remote back afterwards. The proof is good for 120 s after
// preparation, and a preparation time up to 5 s ahead of the clock is
// tolerated. Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "git/changes/git_state_proof.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

struct ForcePushResult {
  std::string message;
  std::string remote_name;
  std::string branch;
  std::string pushed_sha;
  std::string previous_remote_sha;
  GitStateProof proof;
};

inline constexpr std::int64_t kForcePushLeaseMillis = 120'000;
inline constexpr std::int64_t kForcePushClockSkewMillis = 5'000;

// Milliseconds since 1970 (0 before it; the largest value on overflow).
[[nodiscard]] std::int64_t unix_time_millis(const time::Clock& clock);

// "FORCE PUSH <remote>/<branch>".
[[nodiscard]] std::string force_push_confirmation_text(const std::string& remote, const std::string& branch);

[[nodiscard]] GitArgs build_force_push_arguments(const std::string& remote, const std::string& branch,
                                                 const std::string& remote_ref, const std::string& remote_sha);

Result<ForcePushProof, GitOpError> prepare_force_push(const std::filesystem::path& folder,
                                                      const std::string& remote_name,
                                                      const ExpertRefTarget& local_branch,
                                                      const RemoteConfigProof& expected,
                                                      const time::Clock& clock = time::system_clock());

Result<ForcePushResult, GitOpError> force_push_with_lease(const std::filesystem::path& folder,
                                                          const ForcePushProof& proof,
                                                          const std::string& typed_confirmation,
                                                          const time::Clock& clock = time::system_clock());

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::ForcePushResult> {
  using R = git::ForcePushResult;
  static constexpr std::string_view name = "ForcePushResult";
  static constexpr auto fields =
      std::make_tuple(field("message", &R::message), field("remoteName", &R::remote_name),
                      field("branch", &R::branch), field("pushedSha", &R::pushed_sha),
                      field("previousRemoteSha", &R::previous_remote_sha), field("proof", &R::proof));
};

}  // namespace qz::json
