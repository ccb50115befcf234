/*
 * Takes claims on ownership records, checks the input of a registration, and compares or retires
 * records already published. A claim lives as long as the ClaimAttempt, or the OwnershipClaim
 * taken out of it, so an early error return lets go of it too. Retirement depends on its order:
 * claim the record, compare the published file with the record in hand, classify the process, and
 * only then remove.
 */
#include "agents/process/ownership_claim.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"
#include "agents/process/process_classification.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::agents {
namespace {

using Error = ProcessOwnershipError;

// Opens of a claim file that its holder removed meanwhile, before the claim
// counts as busy; each one means another party let go of it just then.
constexpr int kClaimOpenRounds = 64;

// Decodes one UTF-8 code point at `i` (input already valid UTF-8).
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // `i` must stand on a lead byte. For C2 85 the length is 2, the mask 0xFF >> 3 keeps 0x02 of the
  // lead, and (0x02 << 6) | 0x05 gives 0x85, a C1 control.
  const auto byte = static_cast<unsigned char>(text[i]);
  int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  char32_t value = length == 1 ? byte : byte & (0xFF >> (length + 1));
  for (int k = 1; k < length && i + static_cast<std::size_t>(k) < text.size(); ++k) {
    value = (value << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
  }
  i += static_cast<std::size_t>(length);
  return value;
}

}  // namespace

OwnershipResult<ClaimAttempt> acquire_process_ownership_claim(const ProcessOwnershipContext& context,
                                                              std::string_view record_id) {
  // O_CREAT below makes the file but not its folder, so the folders have to exist first.
  QZ_TRY_VOID(create_ownership_directories(context));
  // Checked before the id becomes part of a file name, so no separator or `..` can lead out of the
  // claims folder.
  if (!is_uuid_text(record_id)) {
    return fail(Error::invalid_record(context.claims_dir, "unsafe record id " + std::string(record_id)));
  }
  const auto path = context.claims_dir / (std::string(record_id) + ".lock");
  // Kept in the claim, which looks at this path on release to decide whether the claim file may
  // go.
  QZ_TRY(auto record_path, ownership_record_path(context, record_id));
  for (int round = 0; round < kClaimOpenRounds; ++round) {
    auto opened = fs::open_no_follow(path, O_RDWR | O_CREAT, 0600);
    if (!opened.has_value()) {
      // A folder under the claim's name cannot be opened for writing, and a
      // link there is not followed: neither is a claim file.
      if (opened.error().os_code() == EISDIR || opened.error().os_code() == ELOOP) {
        return fail(Error::invalid_record(path, "process ownership claim is not a regular file"));
      }
      return fail(Error::io_failure("open process ownership claim", path, opened.error().io));
    }
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0) {
      return fail(Error::io_failure("inspect process ownership claim", path, IoError::from_errno(errno)));
    }
    // The open descriptor is inspected rather than the path, so the file checked is the very one
    // that gets locked.
    if (!S_ISREG(info.st_mode)) return fail(Error::invalid_record(path, "process ownership claim is not a regular file"));
    QZ_TRY(auto locked, lock_opened_claim_file(opened->get(), path));
    switch (locked) {
      case ClaimFileLock::kHeld:
        // The descriptor moves into the claim because closing it would end the lock.
        return ClaimAttempt::held(OwnershipClaim(std::move(*opened), path, std::move(record_path)));
      case ClaimFileLock::kBusy:
        return ClaimAttempt::busy();
      case ClaimFileLock::kUnlinked:
        // Leaves the switch, not the loop. `opened` is closed at the end of the round, which drops
        // the lock on the dead file before the path is opened again.
        break;  // its last holder removed it after our open: the path has a new file, or none
    }
  }
  // Each file locked was gone by then: others are at work on the record.
  return ClaimAttempt::busy();
}

OwnershipResult<void> validate_session_id(std::string_view session_id) {
  // The UTF-8 check has to come before the loop, as next_code_point relies on valid input; a false
  // `valid` skips the decoding.
  bool valid = session_id.size() <= 256 && is_valid_utf8(session_id) && !is_blank(session_id);
  for (std::size_t i = 0; valid && i < session_id.size();) {
    const char32_t c = next_code_point(session_id, i);
    // Tested on code points, not bytes: U+00C0 is stored as C3 80, and its second byte alone would
    // look like a C1 control.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) valid = false;
  }
  if (!valid) return fail(Error::invalid_session_id(std::string(session_id)));
  return {};
}

OwnershipResult<std::string> validate_workspace_path(std::string_view path) {
  const std::string given(path);
  // With a null buffer realpath allocates the result with malloc, hence the free deleter.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(given.c_str(), nullptr), &::free);
  if (!resolved) return fail(Error::workspace_path_invalid(given + " (" + IoError::from_errno(errno).display() + ")"));
  std::string canonical = resolved.get();
  // A lossy text would name another path.
  if (!is_valid_utf8(canonical)) return fail(Error::workspace_path_invalid(given + " (path is not valid UTF-8)"));
  struct stat info {};
  // realpath also resolves plain files, so being a folder needs its own check.
  if (::stat(canonical.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(Error::workspace_path_invalid(canonical + " is not a directory"));
  }
  return canonical;
}

OwnershipResult<PersistedProcessRecord> register_process_ownership(std::uint32_t pid, OwnedProcessKind kind,
                                                                   std::string_view session_id,
                                                                   std::string_view workspace_path,
                                                                   std::string_view record_id) {
  // Both inputs are checked before the ownership paths are resolved, so a bad one is turned down
  // before anything is persisted. The record gets the canonical workspace, not the text the caller
  // gave.
  QZ_TRY_VOID(validate_session_id(session_id));
  QZ_TRY(auto workspace, validate_workspace_path(workspace_path));
  QZ_TRY(auto context, resolve_process_ownership_paths());
  return persist_process_ownership_record(context, pid, kind, std::string(session_id), std::move(workspace), record_id);
}

OwnershipResult<PublishedRecordState> verify_published_ownership_record(const ProcessOwnershipContext& context,
                                                                        const PersistedProcessRecord& record) {
  QZ_TRY(auto path, ownership_record_path(context, record.record_id));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return PublishedRecordState::kMissing;
  QZ_TRY(auto found, read_process_ownership_record(path));
  // The whole record is compared, not just the id, so a different record published under the same
  // id is never taken for the caller's.
  if (found != record) return fail(Error::record_mismatch(record.record_id));
  return PublishedRecordState::kPresent;
}

OwnershipResult<OwnershipReleaseOutcome> retire_owned_process_record(const PersistedProcessRecord& record) {
  QZ_TRY(auto context, resolve_process_ownership_paths());
  QZ_TRY_VOID(ensure_record_owned_by_this_instance(context, record));
  QZ_TRY(auto attempt, acquire_process_ownership_claim(context, record.record_id));
  // A busy claim is answered like a live process: the record stays, and the caller may try again
  // later.
  if (attempt.is_busy()) return OwnershipReleaseOutcome::kStillRunning;
  // Read only once the claim is held, so another party that respects claims cannot change the
  // record between this check and the removal.
  QZ_TRY(auto published, verify_published_ownership_record(context, record));
  const auto state = classify_owned_process(record);
  // Only a replaced or absent process lets the record go; an unknown state keeps it.
  if (state == ProcessIdentityState::kSame || state == ProcessIdentityState::kUnknown) {
    return OwnershipReleaseOutcome::kStillRunning;
  }
  if (published == PublishedRecordState::kMissing) return OwnershipReleaseOutcome::kAlreadyAbsent;
  // `attempt` is dropped after this call has run, so once the record is gone its release removes
  // the claim file as well.
  return remove_process_ownership_record(context, record);
}

}  // namespace qz::agents
