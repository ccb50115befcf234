/*
 * Identifies one state of an index file by pairing its stamp with its trailing checksum, or with a
 * digest of the whole file when that checksum is zeroed.
 */
#include "git/snapshot/index_file_mark.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "git/digest/sha256_digest.hpp"
#include "git/snapshot/index_seed_cache.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"

namespace qz::git {
namespace index_file_mark_detail {

// Long enough for either object format's checksum.
constexpr std::size_t kChecksumBytes = 32;

}  // namespace index_file_mark_detail

std::optional<IndexFileMark> mark_index_file(const std::filesystem::path& index) {
  using namespace index_file_mark_detail;
  const auto stamp = stamp_index_file(index);
  // A shorter file would make the offset below negative.
  if (!stamp || stamp->size < static_cast<off_t>(kChecksumBytes)) return std::nullopt;
  auto file = fs::open_no_follow(index, O_RDONLY, 0);
  if (!file.has_value()) return std::nullopt;
  std::string tail(kChecksumBytes, '\0');
  const auto offset = stamp->size - static_cast<off_t>(kChecksumBytes);
  if (::pread(file->get(), tail.data(), tail.size(), offset) != static_cast<ssize_t>(tail.size())) return std::nullopt;
  // An index written with index.skipHash ends in zeros instead of its checksum.
  if (std::ranges::all_of(tail.substr(kChecksumBytes - 20), [](char c) { return c == '\0'; })) {
    // The test skips 32 - 20 = 12 bytes, since in a SHA-1 index those are still content ahead of
    // the 20-byte checksum.
    auto bytes = fs::read_file(index, {.no_follow = true});
    if (!bytes.has_value()) return std::nullopt;
    tail = Sha256Digest().update(*bytes).hex();
  }
  // Git may rename a new index into place between these steps; without a second stamp, the old
  // stamp could be paired with the new file's bytes.
  if (stamp_index_file(index) != stamp) return std::nullopt;
  return IndexFileMark{.stamp = *stamp, .checksum = std::move(tail)};
}

}  // namespace qz::git
