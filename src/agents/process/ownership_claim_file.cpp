#include "agents/process/ownership_claim_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "agents/process/ownership_claim.hpp"
#include "core/log/log.hpp"

namespace qz::agents {
namespace {

using Error = ProcessOwnershipError;

constexpr const char* kClaimFileLogTarget = "quillarbor_lib::utils::pid_tracker";

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Anything at the record's path, even what cannot be read, keeps the claim.
bool record_may_exist(const std::filesystem::path& record_path) {
  struct stat info {};
  return ::lstat(record_path.c_str(), &info) == 0 || errno != ENOENT;
}

// Whether the open `file` is the one linked at `path` now.
bool is_linked_at(int file, const std::filesystem::path& path) {
  struct stat opened {};
  struct stat linked {};
  return ::fstat(file, &opened) == 0 && opened.st_nlink > 0 && ::lstat(path.c_str(), &linked) == 0 &&
         same_file(opened, linked);
}

// The record id a claims-folder entry stands for, or nothing for any other name.
std::optional<std::string> claimed_record_id(const std::string& name) {
  constexpr std::string_view kSuffix = ".lock";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  std::string id = name.substr(0, name.size() - kSuffix.size());
  if (!is_uuid_text(id)) return std::nullopt;
  return id;
}

}  // namespace

OwnershipClaim& OwnershipClaim::operator=(OwnershipClaim&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    claim_path_ = std::move(other.claim_path_);
    record_path_ = std::move(other.record_path_);
  }
  return *this;
}

void OwnershipClaim::release() {
  if (!file_.is_valid()) return;
  // The lock is still ours here. A failed unlink leaves the file as an
  // unused claim, which the next start's sweep removes.
  if (!record_may_exist(record_path_) && is_linked_at(file_.get(), claim_path_)) (void)::unlink(claim_path_.c_str());
  file_.reset();
}

OwnershipResult<ClaimFileLock> lock_opened_claim_file(int file, const std::filesystem::path& path) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(file, F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) return ClaimFileLock::kBusy;
    return fail(Error::io_failure("open process ownership claim", path, IoError::from_errno(errno)));
  }
  struct stat opened {};
  if (::fstat(file, &opened) != 0) {
    return fail(Error::io_failure("inspect process ownership claim", path, IoError::from_errno(errno)));
  }
  struct stat linked {};
  if (::lstat(path.c_str(), &linked) != 0) {
    if (errno == ENOENT) return ClaimFileLock::kUnlinked;
    return fail(Error::io_failure("inspect process ownership claim", path, IoError::from_errno(errno)));
  }
  if (opened.st_nlink == 0 || !same_file(opened, linked)) return ClaimFileLock::kUnlinked;
  return ClaimFileLock::kHeld;
}

void sweep_unused_ownership_claims(const ProcessOwnershipContext& context) {
  std::vector<std::string> ids;
  {
    DIR* dir = ::opendir(context.claims_dir.c_str());
    if (dir == nullptr) {
      QZ_LOG_WARN(kClaimFileLogTarget, "[pid_tracker] Unused ownership claims were not swept: {}",
                  Error::io_failure("list claim directory", context.claims_dir, IoError::from_errno(errno)).display());
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      if (auto id = claimed_record_id(entry->d_name)) ids.push_back(std::move(*id));
    }
    ::closedir(dir);
  }
  for (const auto& id : ids) {
    auto record_path = ownership_record_path(context, id);
    if (!record_path.has_value() || record_may_exist(*record_path)) continue;
    auto attempt = acquire_process_ownership_claim(context, id);
    if (!attempt.has_value()) {
      QZ_LOG_WARN(kClaimFileLogTarget, "[pid_tracker] Unused ownership claim {} was kept: {}", id,
                  attempt.error().display());
      continue;
    }
    // A busy claim is someone's at work; a held one has no record, so
    // letting go removes its file.
    attempt->release();
  }
}

}  // namespace qz::agents
