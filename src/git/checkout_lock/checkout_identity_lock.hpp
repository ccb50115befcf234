#pragma once
// The checkout identity lock: the checkout's own HEAD.lock, created
// exclusively and holding this transaction's owner record. While it exists
// git refuses to move that checkout's HEAD, and every other guarded
// transaction on the checkout (in this process or another instance) is
// refused. A lock left by a crashed owner (process gone, its id reused, or
// its transaction no longer registered here) is recovered once; a lock that
// is not provably stale is never touched. The lock is noted with its owner
// record before it is created (lock_notes/git_lock_notes.hpp), so that one
// a kill leaves behind goes at the next start.
//
// Never hold it across "git update-ref" of the checked-out branch: git
// refuses to move a checked-out branch while HEAD.lock exists.
//
// Blocking (runs git, reads /proc): call from the blocking pool, inside the
// worktree lifecycle lock and the repository mutex when those are taken.

#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "git/checkout_lock/checkout_lock_owner.hpp"
#include "git/records/git_op_error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::git {

class CheckoutIdentityLock {
 public:
  CheckoutIdentityLock(::qz::fs::UniqueFd file, std::filesystem::path path, HandoverHeadLockOwner owner,
                       std::optional<std::filesystem::path> note);
  CheckoutIdentityLock(CheckoutIdentityLock&& other) noexcept;
  CheckoutIdentityLock& operator=(CheckoutIdentityLock&&) = delete;
  // Best effort: removes the file when it still holds this owner; silent.
  ~CheckoutIdentityLock();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const HandoverHeadLockOwner& owner() const { return owner_; }

 private:
  friend Result<void, GitOpError> release_checkout_identity_lock(CheckoutIdentityLock lock);
  ::qz::fs::UniqueFd file_;
  std::filesystem::path path_;
  HandoverHeadLockOwner owner_;
  std::optional<std::filesystem::path> note_;  // cleared once the lock is removed
  bool released_ = false;
};

Result<CheckoutIdentityLock, GitOpError> acquire_checkout_identity_lock(const std::filesystem::path& checkout);

// Removes the lock with proof that it still holds this transaction's
// record; says so when the file changed owner, could not be removed, or the
// registry could not confirm the release ("No source cleanup was
// authorized.").
Result<void, GitOpError> release_checkout_identity_lock(CheckoutIdentityLock lock);

// Removes the file only while it holds `expected`; the registry is not touched.
Result<void, GitOpError> remove_owned_checkout_lock(const std::filesystem::path& lock_path,
                                                    const HandoverHeadLockOwner& expected);

}  // namespace qz::git
