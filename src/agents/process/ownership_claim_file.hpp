#pragma once
// The claim file of an ownership record, `claims/<recordId>.lock`: an empty
// file whose only meaning is the open-file-description lock held on it.
//
// A claim file goes with its record, so the folder does not fill up with one
// file per process ever started. Removing a file that others may be opening
// follows one protocol:
// - only a holder of the lock unlinks the file, after it has found no record
//   published under the claim's id, and unlinking is the last thing it does
//   before it closes the file;
// - every opener, once its lock is taken, checks that the file it locked is
//   still the one linked at the path (same device and inode, still linked);
//   a lock on a file unlinked since it was opened guards nothing, so the
//   opener closes it and opens the path again.
// So at any moment at most one party holds a lock on the file at the path.
// Blocking file work; callable from any thread.

#include <cstdint>
#include <filesystem>
#include <utility>

#include "agents/process/ownership_store.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents {

// A held claim. Dropping it (or release()) removes the claim file when no
// record of its id is published, while the lock is still held, then closes
// it; a claim whose record is still there keeps its file. A drop that keeps
// the file costs one look at the record's path besides the close.
class OwnershipClaim {
 public:
  OwnershipClaim() = default;
  OwnershipClaim(fs::UniqueFd file, std::filesystem::path claim_path, std::filesystem::path record_path)
      : file_(std::move(file)), claim_path_(std::move(claim_path)), record_path_(std::move(record_path)) {}
  OwnershipClaim(OwnershipClaim&& other) noexcept = default;
  OwnershipClaim& operator=(OwnershipClaim&& other) noexcept;
  OwnershipClaim(const OwnershipClaim&) = delete;
  OwnershipClaim& operator=(const OwnershipClaim&) = delete;
  ~OwnershipClaim() { release(); }

  [[nodiscard]] bool is_held() const { return file_.is_valid(); }
  // Lets go of the claim now (nothing for a claim already let go).
  void release();

 private:
  fs::UniqueFd file_;
  std::filesystem::path claim_path_;
  std::filesystem::path record_path_;
};

// How the lock on an opened claim file came out.
enum class ClaimFileLock : std::uint8_t {
  kHeld,      // locked, and still the file at its path
  kBusy,      // another holder has it
  kUnlinked,  // locked, but removed or replaced since it was opened: open again
};

// Takes the lock on `file`, opened from `path`, and checks it is still the
// file linked there. Io "open process ownership claim" when the lock cannot
// be taken for another reason than a holder, "inspect process ownership
// claim" when the file or the path cannot be looked at. A kUnlinked file is
// left locked: the caller closes it.
OwnershipResult<ClaimFileLock> lock_opened_claim_file(int file, const std::filesystem::path& path);

// Removes the claim files that no published record needs and nobody holds:
// those left by earlier runs. Only files named `<UUID>.lock` are looked at;
// failures are logged and the sweep goes on.
void sweep_unused_ownership_claims(const ProcessOwnershipContext& context);

}  // namespace qz::agents
