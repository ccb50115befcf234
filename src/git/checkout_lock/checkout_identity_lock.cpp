/*
 * Locks a checkout for one transaction by creating HEAD.lock exclusively and writing a record of
 * its owner into it. Acquiring registers the transaction in this process and makes a note before
 * the file appears; if a lock is already there, its recorded owner is judged and a stale lock is
 * replaced at most once. Removing a recorded lock starts by reading its record again and comparing
 * it, so a lock that has passed to another owner stays. An acquired lock ends through
 * release_checkout_identity_lock, which reports failures, or through the destructor, which drops
 * them.
 */
#include "git/checkout_lock/checkout_identity_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "core/ids/ids.hpp"
#include "core/io_error.hpp"
#include "core/json/codec.hpp"
#include "git/guards/write_guards.hpp"
#include "git/lock_notes/git_lock_notes.hpp"
#include "git/paths/checkout_git_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/process/process_identity.hpp"

namespace qz::git {
namespace checkout_identity_lock_detail {

constexpr const char* kBusy = "Another Git operation is changing this checkout. Try again after it finishes.";
constexpr const char* kMaybeBusy = "Another Git operation may still be changing this checkout. Its lock was preserved.";
constexpr const char* kChangedOwner = "The checkout lock changed ownership and was preserved.";
constexpr const char* kNotReleased =
    "The guarded Git transaction was verified, but its checkout lock could not be released. No source cleanup was "
    "authorized.";
constexpr const char* kStaleUnrecoverable =
    "A crashed guarded Git transaction was found, but its stale checkout lock could not be safely recovered.";

GitOpError lock_failure(std::string message, std::string raw) {
  return unknown_git_failure(std::move(message), std::move(raw));
}

// Reads errno when called, so it has to run before another call that may change it.
std::string errno_text() { return IoError::from_errno(errno).display(); }

// Compares nothing, so callers check the record first. A file that is already gone is a failure
// too, because unlink then reports an error.
Result<void, GitOpError> remove_lock_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    return fail(lock_failure(kNotReleased, fmt::format("couldn't remove {}: {}", path.string(), errno_text())));
  }
  return {};
}

// Removes `path` when it still holds `expected`.
Result<void, GitOpError> remove_if_owned(const std::filesystem::path& path, const HandoverHeadLockOwner& expected) {
  // This gives the owner record found at the path. Its error is passed on and the file stays where
  // it is.
  QZ_TRY(auto found, ensure_no_foreign_git_operation(path));
  if (!(found == expected)) {
    return fail(lock_failure(kChangedOwner, fmt::format("expected transaction {}, found {}", expected.transaction_id,
                                                        found.transaction_id)));
  }
  return remove_lock_file(path);
}

// There is no value for an owner that cannot be verified: judge_owner returns an error instead,
// and the lock is preserved.
enum class Staleness : std::uint8_t { kLive, kStale };

// Whether the recorded owner is gone (or its id reused, or its transaction
// ended in this very process) or still holds the lock.
Result<Staleness, GitOpError> judge_owner(const std::filesystem::path& path, const HandoverHeadLockOwner& owner) {
  const auto unverifiable = [&] {
    return lock_failure(kMaybeBusy, fmt::format("couldn't verify owner process {} for {}", owner.owner_pid, path.string()));
  };
  switch (process::query_process_presence(owner.owner_pid)) {
    case process::ProcessPresence::kUnknown:
      // Unknown must not count as absent, or the lock of a running owner could be removed.
      return fail(unverifiable());
    case process::ProcessPresence::kAbsent:
      return Staleness::kStale;
    case process::ProcessPresence::kPresent:
      break;
  }
  auto birth = process::read_birth_identity(owner.owner_pid);
  if (!birth) return fail(unverifiable());
  // The system can give a finished process's id to a new one. If the record names process 4200
  // with one birth identity and process 4200 now has another, the owner is gone.
  if (*birth != owner.owner_birth_identity) return Staleness::kStale;
  // The registry knows only this process's transactions, so it is asked only when process id and
  // instance id both match. An owner in another process counts as live from here on.
  if (owner.owner_pid == static_cast<std::uint32_t>(::getpid()) && owner.owner_instance_id == app_instance_id()) {
    auto active = is_checkout_lock_transaction_active(owner.transaction_id);
    if (!active.has_value()) return fail(lock_failure("Couldn't verify checkout-lock ownership.", active.error()));
    if (!*active) return Staleness::kStale;
  }
  return Staleness::kLive;
}

// Serialises recoveries of one lock between processes: held from the
// re-read of the stale record to the creation of the fresh lock, so a
// second recoverer re-reads the fresh record and leaves it alone. The
// side file is never removed (removing a flocked file reopens the race).
Result<::qz::fs::UniqueFd, GitOpError> lock_recovery_sidecar(const std::filesystem::path& lock_path) {
  const std::filesystem::path sidecar = lock_path.string() + ".quillarbor-recovery";
  auto file = fs::open_no_follow(sidecar, O_RDWR | O_CREAT, 0600);
  if (!file.has_value()) return fail(lock_failure(kStaleUnrecoverable, file.error().display()));
  // Waits without a limit; a signal that interrupts the wait only starts it again. The lock lasts
  // as long as the returned descriptor stays open.
  while (::flock(file->get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(lock_failure(kStaleUnrecoverable, errno_text()));
  }
  return std::move(*file);
}

// O_EXCL lets only one creator succeed, which decides who gets the lock. The error is the bare
// errno value so that the caller can tell EEXIST from other failures.
Result<::qz::fs::UniqueFd, int> create_lock_file(const std::filesystem::path& path) {
  auto file = fs::open_no_follow(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!file.has_value()) return fail(file.error().io.os_code());
  return std::move(*file);
}

// The file exists but its owner record could not be written: remove it
// only when neither the handle nor the path shows a folder or a link.
GitOpError clean_up_unwritten_lock(::qz::fs::UniqueFd file, const std::filesystem::path& path,
                                   const std::string& write_error) {
  std::optional<std::pair<std::string, std::string>> cleanup;
  struct stat by_handle {};
  struct stat by_path {};
  if (::fstat(file.get(), &by_handle) != 0) {
    cleanup.emplace("Couldn't inspect a newly-created checkout lock after its owner record failed.", errno_text());
  } else if (::lstat(path.c_str(), &by_path) != 0) {
    cleanup.emplace("Couldn't locate a newly-created checkout lock after its owner record failed.", errno_text());
  } else if (!S_ISREG(by_handle.st_mode) || !S_ISREG(by_path.st_mode) || by_handle.st_ino != by_path.st_ino) {
    // The inode numbers differ when the path now leads to another file, which may be someone
    // else's lock, so it is left in place.
    cleanup.emplace("A newly-created checkout lock changed type while its failed owner record was being cleaned up.",
                    path.string());
  } else if (::unlink(path.c_str()) != 0) {
    cleanup.emplace("Couldn't remove a newly-created checkout lock after its owner record failed.",
                    fmt::format("couldn't remove {}: {}", path.string(), errno_text()));
  }
  // Closed only after the comparison: while the descriptor is open, the inode cannot be freed and
  // reused for a new file at the same path.
  file.reset();
  if (!cleanup) {
    return lock_failure("Couldn't secure this checkout for the guarded Git transaction. Its incomplete lock was removed.",
                        write_error);
  }
  return lock_failure(
      "Couldn't secure this checkout for the guarded Git transaction, and its incomplete lock could not be safely "
      "removed.",
      fmt::format("owner record: {}; cleanup: {} ({})", write_error, cleanup->first, cleanup->second));
}

Result<void, std::string> write_owner_record(int fd, const std::string& line) {
  std::size_t written = 0;
  // write may take only part of the line: if 120 of 200 bytes go out, the next round sends the
  // remaining 80.
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    written += static_cast<std::size_t>(n);
  }
  // Puts the record on disk before the lock is reported as held, so that a crash is less likely to
  // leave a lock without a readable owner.
  if (::fsync(fd) != 0) return fail(errno_text());
  return {};
}

}  // namespace checkout_identity_lock_detail

CheckoutIdentityLock::CheckoutIdentityLock(::qz::fs::UniqueFd file, std::filesystem::path path,
                                           HandoverHeadLockOwner owner, std::optional<std::filesystem::path> note)
    : file_(std::move(file)), path_(std::move(path)), owner_(std::move(owner)), note_(std::move(note)) {}

// A moved-from optional still holds a value, so the note is exchanged for nullopt. Marking the
// source as released leaves the new object alone responsible for removing the file and ending the
// transaction.
CheckoutIdentityLock::CheckoutIdentityLock(CheckoutIdentityLock&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)), owner_(std::move(other.owner_)),
      note_(std::exchange(other.note_, std::nullopt)), released_(other.released_) {
  other.released_ = true;
}

// The note is cleared only when the file was removed, so a preserved lock keeps its note.
// Unregistering comes last: done earlier, another thread could judge the record stale while it is
// still being removed. It happens even when removal failed, which lets a later attempt in this
// process recover the file.
CheckoutIdentityLock::~CheckoutIdentityLock() {
  file_.reset();
  if (released_) return;
  if (checkout_identity_lock_detail::remove_if_owned(path_, owner_).has_value()) clear_git_lock_note(note_);
  (void)unregister_checkout_lock_transaction(owner_.transaction_id);
}

Result<CheckoutIdentityLock, GitOpError> acquire_checkout_identity_lock(const std::filesystem::path& checkout) {
  using namespace checkout_identity_lock_detail;
  auto located = locate_checkout_git_file(checkout, "HEAD");
  if (!located.has_value()) return fail(lock_failure("Couldn't locate the checkout identity lock.", located.error()));
  // This is the name git itself uses when it locks HEAD, so git commands that update this
  // checkout's HEAD fail while the file exists.
  const std::filesystem::path path = located->string() + ".lock";
  const auto pid = static_cast<std::uint32_t>(::getpid());
  auto birth = process::read_birth_identity(pid);
  // Without a birth identity, later callers could not tell this process from another with the same
  // id, so no lock is made.
  if (!birth) {
    return fail(lock_failure("Couldn't identify this app process before locking the checkout.",
                             fmt::format("birth identity unavailable for process {}", pid)));
  }
  HandoverHeadLockOwner owner{.schema_version = 1,
                              .kind = std::string(kCheckoutLockKind),
                              .owner_pid = pid,
                              .owner_birth_identity = *birth,
                              .owner_instance_id = app_instance_id(),
                              .transaction_id = ids::new_uuid_v4()};
  // The note and the lock file get this same line, so both name one transaction.
  const std::string line = json::encode_text(owner) + "\n";

  // Registered before the file exists: another thread of this process that
  // finds the record must see it live, never as left behind.
  if (auto registered = register_checkout_lock_transaction(owner.transaction_id); !registered.has_value()) {
    return fail(lock_failure("Couldn't register checkout-lock ownership for the guarded Git transaction.",
                             registered.error()));
  }
  // Ends the registration on each failing return below. It holds a reference to the id inside
  // `owner`, so `owner` must not be moved while this is armed.
  struct Unregister {
    const std::string& id;
    bool armed = true;
    ~Unregister() {
      if (armed) (void)unregister_checkout_lock_transaction(id);
    }
  } unregister{owner.transaction_id};
  // Made before the lock file, so the file is never created without a note.
  auto noted = note_git_lock(path, line);
  if (!noted.has_value()) {
    return fail(lock_failure("Couldn't secure this checkout for the guarded Git transaction.", noted.error()));
  }
  // Dropped with every failure below; the lock the note names is then
  // not there, or not this transaction's.
  struct ClearNote {
    std::optional<std::filesystem::path> note;
    ~ClearNote() { clear_git_lock_note(note); }
  } note{std::move(*noted)};

  std::optional<::qz::fs::UniqueFd> recovery;  // held from the stale re-read to the re-creation
  std::optional<::qz::fs::UniqueFd> created;
  // The first round creates the lock or clears a stale one, and the second tries once more. The
  // loop ends with `created` set or returns an error, so the code after it can use `created`
  // unchecked.
  for (int attempt = 0; attempt < 2 && !created; ++attempt) {
    auto made = create_lock_file(path);
    if (made.has_value()) {
      created.emplace(std::move(*made));
      break;
    }
    const auto busy = [&] {
      return lock_failure(kBusy, fmt::format("couldn't acquire {}: {}", path.string(),
                                             IoError::from_errno(made.error()).display()));
    };
    // Only an existing file in the first round leads to recovery. If the file exists again in the
    // second, someone else took the freed path, and the checkout is reported as busy.
    if (made.error() != EEXIST || attempt == 1) return fail(busy());
    QZ_TRY(auto found, ensure_no_foreign_git_operation(path));
    QZ_TRY(auto staleness, judge_owner(path, found));
    if (staleness == Staleness::kLive) {
      return fail(lock_failure(kBusy, fmt::format("checkout lock {} is owned by live process {} transaction {}",
                                                  path.string(), found.owner_pid, found.transaction_id)));
    }
    // Taken after the owner was judged, so a live lock is refused without waiting here.
    QZ_TRY(auto sidecar, lock_recovery_sidecar(path));
    recovery.emplace(std::move(sidecar));
    auto removed = [&]() -> Result<void, GitOpError> {
      // The wait for the side file may have been long, so the earlier judgement holds only if the
      // record is still the one that was judged.
      QZ_TRY(auto again, ensure_no_foreign_git_operation(path));
      if (!(again == found)) {
        return fail(lock_failure(kChangedOwner, fmt::format("expected transaction {}, found {}", found.transaction_id,
                                                            again.transaction_id)));
      }
      return remove_lock_file(path);
    }();
    if (!removed.has_value()) {
      return fail(lock_failure(kStaleUnrecoverable,
                               fmt::format("{} ({})", removed.error().message, removed.error().raw)));
    }
  }
  if (auto written = write_owner_record(created->get(), line); !written.has_value()) {
    return fail(clean_up_unwritten_lock(std::move(*created), path, written.error()));
  }
  // Held past the write as well: a recoverer let in earlier could find the new lock with no
  // complete record in it.
  recovery.reset();
  unregister.armed = false;
  // Taking the note out leaves ClearNote nothing to clear, so the note now lasts as long as the
  // lock object's hold. The registration passes to that object in the same way.
  return CheckoutIdentityLock(std::move(*created), path, std::move(owner), std::exchange(note.note, std::nullopt));
}

// Takes the lock by value, so it is used up whether or not the release succeeds.
Result<void, GitOpError> release_checkout_identity_lock(CheckoutIdentityLock lock) {
  using namespace checkout_identity_lock_detail;
  // Set first so that the parameter's destructor does not repeat the removal and unregistering
  // done here.
  lock.released_ = true;
  lock.file_.reset();
  auto removed = remove_if_owned(lock.path_, lock.owner_);
  if (removed.has_value()) clear_git_lock_note(lock.note_);
  // Runs even when the file could not be removed; a record left behind then no longer counts as
  // active in this process.
  auto unregistered = unregister_checkout_lock_transaction(lock.owner_.transaction_id);
  if (removed.has_value() && unregistered.has_value()) return {};
  if (removed.has_value()) {
    return fail(lock_failure(
        "The checkout lock was removed, but its in-process release could not be confirmed. No source cleanup was "
        "authorized.",
        unregistered.error()));
  }
  if (unregistered.has_value()) return fail(std::move(removed).error());
  // With both steps failed, the removal error keeps its kind and message, and the registry's error
  // is added to its raw text.
  auto error = std::move(removed).error();
  error.raw = fmt::format("{}; registry: {}", error.raw, unregistered.error());
  return fail(std::move(error));
}

// Works from the path and record alone: it closes no descriptor, clears no note and leaves the
// transaction's registration as it is.
Result<void, GitOpError> remove_owned_checkout_lock(const std::filesystem::path& lock_path,
                                                    const HandoverHeadLockOwner& expected) {
  return checkout_identity_lock_detail::remove_if_owned(lock_path, expected);
}

}  // namespace qz::git
