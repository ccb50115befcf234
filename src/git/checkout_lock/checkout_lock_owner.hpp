#pragma once
// The owner record inside a checkout's HEAD.lock while a guarded git
// transaction of this application holds it, the reader that refuses every
// other kind of HEAD.lock (git's own, a folder, a link, a file too big),
// and the process-wide registry of the transactions alive in this process.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

inline constexpr std::string_view kCheckoutLockKind = "quillarbor-guarded-git-transaction";
inline constexpr std::size_t kCheckoutLockMaxBytes = 4096;

struct HandoverHeadLockOwner {
  std::uint8_t schema_version = 1;
  std::string kind;
  std::uint32_t owner_pid = 0;
  std::string owner_birth_identity;
  std::string owner_instance_id;
  std::string transaction_id;
  friend bool operator==(const HandoverHeadLockOwner&, const HandoverHeadLockOwner&) = default;
};

// A random UUID made on first use and kept for the life of the process: it
// tells two instances apart even when a process id is reused.
[[nodiscard]] const std::string& app_instance_id();

// Reads a lock file without ever changing it: a regular file of at most
// 4096 bytes, opened without following links, holding a valid owner record.
// Everything else is "Another Git operation is changing this checkout. ..."
// (unknown) with the reason in `raw`.
Result<HandoverHeadLockOwner, GitOpError> ensure_no_foreign_git_operation(const std::filesystem::path& lock_path);

// The registry of live transaction ids; a lock naming this process whose id
// is missing here was left behind.
Result<void, std::string> register_checkout_lock_transaction(const std::string& transaction_id);
Result<bool, std::string> is_checkout_lock_transaction_active(const std::string& transaction_id);
Result<void, std::string> unregister_checkout_lock_transaction(const std::string& transaction_id);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::HandoverHeadLockOwner> {
  using R = git::HandoverHeadLockOwner;
  static constexpr std::string_view name = "HandoverHeadLockOwner";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &R::schema_version), field("kind", &R::kind), field("ownerPid", &R::owner_pid),
      field("ownerBirthIdentity", &R::owner_birth_identity), field("ownerInstanceId", &R::owner_instance_id),
      field("transactionId", &R::transaction_id));
};

}  // namespace qz::json
