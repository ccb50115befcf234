/*
 * Opens a file first and judges it afterwards through its descriptor, so the checks and the read
 * concern the same file even if the path is replaced meanwhile. The public functions all pass
 * through open_contained, which demands a regular file whose resolved location lies under the
 * canonical root; read_opened then takes the bytes. Fingerprints are built from the size, time and
 * bytes gathered there.
 */
#include "project_context/evidence/contained_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/crypto/sha256_hex.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::project_context {

namespace {

// Compares whole path components, not characters: with root `/work/app`, the target `/work/app2/x`
// fails at `app2`, although a plain string prefix would match.
bool lies_inside(const std::filesystem::path& target, const std::filesystem::path& root) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (r->empty()) continue;  // a trailing separator
    if (t == target.end() || *t != *r) return false;
  }
  return true;
}

struct OpenedFile {
  fs::UniqueFd fd;
  struct stat info {};
};

// The root is made canonical because the descriptor's link shows a resolved path; a root reached
// through a link would otherwise never match. An absolute `relative` replaces the root in the
// join, so containment rests on the descriptor check below.
Result<OpenedFile, ContainedReadFailure> open_contained(const std::filesystem::path& root, std::string_view relative) {
  std::error_code error;
  const auto canonical_root = std::filesystem::canonical(root, error);
  if (error) return fail(ContainedReadFailure::kMissing);
  const auto path = canonical_root / std::filesystem::path(std::string(relative));
  OpenedFile opened;
  opened.fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!opened.fd) {
    return fail(errno == ENOENT || errno == ENOTDIR ? ContainedReadFailure::kMissing
                                                    : ContainedReadFailure::kReadFailed);
  }
  if (::fstat(opened.fd.get(), &opened.info) != 0) return fail(ContainedReadFailure::kReadFailed);
  if (!S_ISREG(opened.info.st_mode)) return fail(ContainedReadFailure::kNotRegular);
  // Where the descriptor really points, after every link on the way.
  std::array<char, 4096> target{};
  const auto link = "/proc/self/fd/" + std::to_string(opened.fd.get());
  const auto length = ::readlink(link.c_str(), target.data(), target.size());
  // readlink cuts a long path without reporting it, so a result that fills the buffer counts as
  // failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return fail(ContainedReadFailure::kReadFailed);
  if (!lies_inside(std::filesystem::path(std::string(target.data(), static_cast<std::size_t>(length))),
                   canonical_root)) {
    return fail(ContainedReadFailure::kOutsideRoot);
  }
  return opened;
}

// The size is the one fstat saw, so bytes appended later are not read. With `max_bytes` 0 only
// size and time are filled in.
Result<ContainedFile, ContainedReadFailure> read_opened(OpenedFile& opened, std::uint64_t max_bytes) {
  ContainedFile file;
  file.size = static_cast<std::uint64_t>(opened.info.st_size);
  file.mtime_ms = std::max<std::int64_t>(
      0, static_cast<std::int64_t>(opened.info.st_mtim.tv_sec) * 1000 + opened.info.st_mtim.tv_nsec / 1'000'000);
  const auto wanted = std::min(file.size, max_bytes);
  file.bytes.resize(static_cast<std::size_t>(wanted));
  std::size_t filled = 0;
  while (filled < file.bytes.size()) {
    const auto got = ::read(opened.fd.get(), file.bytes.data() + filled, file.bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(ContainedReadFailure::kReadFailed);
    if (got == 0) break;  // the file shrank meanwhile
    filled += static_cast<std::size_t>(got);
  }
  // After a short read, `bytes` is smaller than `size`, which the fingerprint uses to recognise
  // incomplete content.
  file.bytes.resize(filled);
  return file;
}

}  // namespace

Result<ContainedFile, ContainedReadFailure> read_contained_file(const std::filesystem::path& root,
                                                                std::string_view relative, std::uint64_t max_bytes) {
  auto opened = open_contained(root, relative);
  if (!opened.has_value()) return fail(opened.error());
  return read_opened(*opened, max_bytes);
}

std::optional<std::string> fingerprint_contained_path(const std::filesystem::path& root, std::string_view relative) {
  auto opened = open_contained(root, relative);
  if (!opened.has_value()) return std::nullopt;
  const bool small = static_cast<std::uint64_t>(opened->info.st_size) <= kContentFingerprintLimit;
  // Above the limit the zero skips the read loop, and the fingerprint comes from metadata alone.
  auto file = read_opened(*opened, small ? kContentFingerprintLimit + 1 : 0);
  if (!file.has_value()) return std::nullopt;
  return fingerprint_contained_file(*file);
}

// A file that exists but cannot be opened for reading also gives false.
bool is_contained_regular_file(const std::filesystem::path& root, std::string_view relative) {
  return open_contained(root, relative).has_value();
}

// Content is hashed only when complete, since a hash of a part would pass for the whole. A 2 MiB
// file modified at 5000 ms gives `meta:2097152:5000`.
std::string fingerprint_contained_file(const ContainedFile& file) {
  if (file.size <= kContentFingerprintLimit && file.bytes.size() == file.size) return crypto::sha256_hex(file.bytes);
  return "meta:" + std::to_string(file.size) + ":" + std::to_string(file.mtime_ms);
}

}  // namespace qz::project_context
