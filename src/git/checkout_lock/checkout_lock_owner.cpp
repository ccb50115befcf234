/*
 * Reads the owner record out of an existing HEAD.lock and keeps the in-process set of live
 * transaction ids. The reader inspects the path, opens it, compares the open file with what it
 * inspected, then reads, decodes and validates; a failure at any of these steps gives the same
 * user-facing refusal, with the cause only in `raw`. The reader never consults the registry, so a
 * valid record says nothing yet about whether its transaction is still alive.
 */
#include "git/checkout_lock/checkout_lock_owner.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <set>

#include "core/ids/ids.hpp"
#include "core/io_error.hpp"
#include "core/json/codec.hpp"
#include "core/sync/guarded.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace checkout_lock_owner_detail {

constexpr const char* kForeignLockMessage = "Another Git operation is changing this checkout. Try again after it finishes.";

GitOpError foreign_lock(std::string raw) { return GitOpError{GitOpErrorKind::kUnknown, kForeignLockMessage, std::move(raw)}; }

// Used on the path and again on the open descriptor. A size of 4096 passes and 4097 does not; a
// symbolic link seen by lstat is not a regular file, so it is refused too.
bool is_bounded_regular(const struct stat& info) {
  return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= kCheckoutLockMaxBytes;
}

// Every written form of a UUID counts: 32 bare digits, hyphenated, the
// hyphenated form in braces or behind "urn:uuid:", digits of either case.
// Another writer of the record need not use the form this process writes.
bool is_owner_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // The lengths pin the form: 36 characters plus two braces make 38, and the 9-character prefix
  // plus 36 makes 45. One wrapper at most comes off; 32 bare digits in braces (34) stay wrapped.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == kUrn.size() + 36 && text.starts_with(kUrn)) {
    text.remove_prefix(kUrn.size());
  }
  return ids::is_uuid_text(text);
}

// Checks form only: a non-zero pid and a non-empty birth identity pass even when that process is
// long gone.
bool is_valid_owner(const HandoverHeadLockOwner& owner) {
  return owner.schema_version == 1 && owner.kind == kCheckoutLockKind && owner.owner_pid != 0 &&
         !owner.owner_birth_identity.empty() && is_owner_uuid(owner.owner_instance_id) &&
         is_owner_uuid(owner.transaction_id);
}

sync::Guarded<std::set<std::string>>& live_transactions() {
  // Allocated once and never deleted, so code running during static destruction at exit can still
  // use it.
  static auto* registry = new sync::Guarded<std::set<std::string>>();
  return *registry;
}

}  // namespace checkout_lock_owner_detail

const std::string& app_instance_id() {
  static const std::string id = ids::new_uuid_v4();
  return id;
}

Result<HandoverHeadLockOwner, GitOpError> ensure_no_foreign_git_operation(const std::filesystem::path& lock_path) {
  using namespace checkout_lock_owner_detail;
  const std::string shown = lock_path.string();
  struct stat before {};
  // A missing file fails here as well: a lock that vanished before this look is reported as a
  // foreign operation, not as "no lock".
  if (::lstat(lock_path.c_str(), &before) != 0) {
    return fail(foreign_lock(fmt::format("couldn't inspect {}: {}", shown, IoError::from_errno(errno).display())));
  }
  if (!is_bounded_regular(before)) return fail(foreign_lock(fmt::format("{} is not a bounded regular Quillarbor lock file", shown)));
  // Non-blocking: a FIFO planted between the two looks must not hang us.
  auto file = fs::open_no_follow(lock_path, O_RDONLY | O_NONBLOCK);
  if (!file.has_value()) return fail(foreign_lock(fmt::format("couldn't read {}: {}", shown, file.error().io.display())));
  struct stat opened {};
  if (::fstat(file->get(), &opened) != 0) {
    return fail(foreign_lock(fmt::format("couldn't verify {}: {}", shown, IoError::from_errno(errno).display())));
  }
  // The same device and inode tie the descriptor to the file lstat saw, so a path swapped in
  // between is refused.
  if (!is_bounded_regular(opened) || opened.st_ino != before.st_ino || opened.st_dev != before.st_dev) {
    return fail(foreign_lock(fmt::format("{} changed while it was inspected", shown)));
  }
  // One byte beyond the limit is requested so that growth after fstat shows: 4097 bytes read means
  // too big, where a cap of 4096 would look like a complete record.
  auto text = fs::read_all(file->get(), kCheckoutLockMaxBytes + 1);
  if (!text.has_value()) return fail(foreign_lock(fmt::format("couldn't read {}: {}", shown, text.error().display())));
  if (text->size() > kCheckoutLockMaxBytes) {
    return fail(foreign_lock(fmt::format("{} changed while it was inspected", shown)));
  }
  std::string_view body = *text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  auto owner = json::decode_text<HandoverHeadLockOwner>(body);
  if (!owner.has_value()) {
    return fail(foreign_lock(fmt::format("{} is not a Quillarbor owner record: {}", shown, owner.error().display())));
  }
  if (!is_valid_owner(*owner)) {
    return fail(foreign_lock("HEAD.lock does not contain valid Quillarbor guarded-transaction ownership"));
  }
  return std::move(*owner);
}

Result<void, std::string> register_checkout_lock_transaction(const std::string& transaction_id) {
  auto live = checkout_lock_owner_detail::live_transactions().lock();
  // A duplicate id is refused and the earlier registration stays in place.
  if (!live->insert(transaction_id).second) {
    return fail(fmt::format("checkout-lock transaction {} is already active", transaction_id));
  }
  return {};
}

Result<bool, std::string> is_checkout_lock_transaction_active(const std::string& transaction_id) {
  auto live = checkout_lock_owner_detail::live_transactions().lock();
  return live->contains(transaction_id);
}

Result<void, std::string> unregister_checkout_lock_transaction(const std::string& transaction_id) {
  auto live = checkout_lock_owner_detail::live_transactions().lock();
  // Erasing an id that is not registered does nothing, so a repeated unregister also succeeds.
  live->erase(transaction_id);
  return {};
}

}  // namespace qz::git
