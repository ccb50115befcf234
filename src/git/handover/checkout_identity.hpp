#pragma once
// Which branch a checkout has checked out and the commit its HEAD names,
// read without any lock and without changing anything: the guarded writes
// that act on the checkout later compare these values again themselves.
// Blocking.

#include <filesystem>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct CheckoutIdentity {
  std::string branch;
  std::string head_sha;
  friend bool operator==(const CheckoutIdentity&, const CheckoutIdentity&) = default;
};

// "git symbolic-ref --quiet --short HEAD": the branch; detachedHead "The
// merge destination is detached from a branch. Reattach it before
// continuing." on exit 1; unknown "Couldn't verify the merge destination
// branch." otherwise (raw: git's error).
Result<std::string, GitOpError> read_destination_branch(const std::filesystem::path& checkout);

// notARepo outside a work tree, the branch failures above, then those of
// resolve_head_commit ("Couldn't verify the merge destination commit.").
Result<CheckoutIdentity, GitOpError> read_checkout_identity(const std::filesystem::path& checkout);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::CheckoutIdentity> {
  using R = git::CheckoutIdentity;
  static constexpr std::string_view name = "CheckoutIdentity";
  static constexpr auto fields = std::make_tuple(field("branch", &R::branch), field("headSha", &R::head_sha));
};

}  // namespace qz::json
