#pragma once
// The configured remotes of a checkout and the RemoteConfigProof every
// remote-related write compares: the repository proof, the fingerprint of
// the local configuration, the branch and its upstream. URLs leave the core
// masked. Local reads only (10 s each), no lock. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct RemoteEntry {
  std::string name;
  std::string fetch_url = {};  // masked; "" when git cannot tell
  std::string push_url = {};   // masked; the fetch URL when git cannot tell
  std::vector<std::string> fetch_refspecs = {};
  std::vector<std::string> push_refspecs = {};
  friend bool operator==(const RemoteEntry&, const RemoteEntry&) = default;
};

struct RemoteListResult {
  std::vector<RemoteEntry> remotes;  // by name
  RemoteConfigProof proof;
};

// The remotes with a proof read between two captures and two fingerprints
// that must agree (at most three attempts, then stalePreview "The
// repository configuration changed after it was reviewed. ..."). The body
// of list_git_remotes.
Result<RemoteListResult, GitOpError> read_remote_config_snapshot(const std::filesystem::path& folder);

// A fresh snapshot whose proof equals `expected` in every field; otherwise
// stalePreview "The remote configuration changed after it was reviewed. ...".
Result<RemoteListResult, GitOpError> verify_remote_config_proof(const std::filesystem::path& folder,
                                                                const RemoteConfigProof& expected);

// The first 100 names "git remote" prints, sorted, each checked and listed
// with its masked URLs and refspecs. unknown "Couldn't list configured Git
// remotes." when git fails; a bad configured name fails the whole listing.
Result<std::vector<RemoteEntry>, GitOpError> list_configured_remotes(const std::filesystem::path& folder);

// Every value of `key` in the local configuration, as configured (unmasked);
// empty when absent or unreadable.
[[nodiscard]] std::vector<std::string> read_local_config_values(const std::filesystem::path& folder,
                                                                const std::string& key);

// noRemote "Remote '{name}' is no longer configured." when it is not listed.
Result<RemoteEntry, GitOpError> find_configured_remote(const std::filesystem::path& folder, const std::string& name);

// 1-255 bytes, no leading "-", no surrounding white space, no control
// character, and a valid "refs/remotes/<name>/probe"; else invalidName
// "The remote name is invalid.".
Result<void, GitOpError> validate_remote_name(const std::filesystem::path& folder, const std::string& name);

// The trimmed URL: 1-4096 bytes, no leading "-", no control character;
// else invalidName "The <label> is invalid.".
Result<std::string, GitOpError> validate_remote_url(std::string_view url, std::string_view label);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::RemoteEntry> {
  using R = git::RemoteEntry;
  static constexpr std::string_view name = "RemoteEntry";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("fetchUrl", &R::fetch_url), field("pushUrl", &R::push_url),
                      field("fetchRefspecs", &R::fetch_refspecs), field("pushRefspecs", &R::push_refspecs));
};

template <>
struct RecordTraits<git::RemoteListResult> {
  using R = git::RemoteListResult;
  static constexpr std::string_view name = "RemoteListResult";
  static constexpr auto fields = std::make_tuple(field("remotes", &R::remotes), field("proof", &R::proof));
};

}  // namespace qz::json
