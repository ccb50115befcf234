#pragma once
// Changing the remote configuration of a checkout: add, update and remove a
// remote, and set a local branch's upstream. Each write holds the
// repository reservation, re-checks the reviewed RemoteConfigProof,
// validates everything before it writes, undoes its own partial writes
// when a later step fails, and answers with the re-read remote and a fresh
// proof. Local configuration commands only (10 s each). Blocking.

#include <filesystem>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/expert/remote_config.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct RemoteWriteResult {
  std::string message;
  std::optional<RemoteEntry> remote = std::nullopt;  // absent after a removal
  RemoteConfigProof proof;
};

struct RemoteUrls {
  std::string fetch_url;
  std::optional<std::string> push_url = std::nullopt;  // none: pushes use the fetch URL
};

// branchExists "Remote '{name}' already exists." for a listed name; a
// failed push URL write removes the new remote again.
Result<RemoteWriteResult, GitOpError> add_git_remote(const std::filesystem::path& folder, const std::string& name,
                                                     const RemoteUrls& urls, const RemoteConfigProof& expected);

// URLs sent back exactly as listed (masked) are left alone. A changed URL
// that still carries the mask ("://***@") takes the configured user
// information back when scheme and host match the configured URL, and is
// refused ("The fetch URL is invalid." / "The push URL is invalid.")
// otherwise, so the mask never replaces a credential. A failed push URL
// write restores both keys.
Result<RemoteWriteResult, GitOpError> update_git_remote(const std::filesystem::path& folder, const std::string& name,
                                                        const RemoteUrls& urls, const RemoteConfigProof& expected);

Result<RemoteWriteResult, GitOpError> remove_git_remote(const std::filesystem::path& folder, const std::string& name,
                                                        const RemoteConfigProof& expected);

// Both targets must still resolve to their reviewed commits; the remote
// branch must lie under a configured remote (the longest name wins). The
// recorded upstream is read back.
Result<RemoteWriteResult, GitOpError> set_git_upstream(const std::filesystem::path& folder,
                                                       const ExpertRefTarget& local_branch,
                                                       const ExpertRefTarget& remote_branch,
                                                       const RemoteConfigProof& expected);

// A URL edited from its masked listing: the configured user information
// put back when scheme and host (and all before the mask) match the
// configured URL; nothing when they do not. URLs without the mask are
// returned as they are.
[[nodiscard]] std::optional<std::string> restore_masked_credentials(const std::string& submitted,
                                                                    const std::string& configured);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::RemoteWriteResult> {
  using R = git::RemoteWriteResult;
  static constexpr std::string_view name = "RemoteWriteResult";
  static constexpr auto fields =
      std::make_tuple(field("message", &R::message), field("remote", &R::remote), field("proof", &R::proof));
};

}  // namespace qz::json
